// The statement suite: files of SQL statements with the exact rows or the exact error each
// one must give, run through the query component on the in-memory store and on an
// encrypted database file, and then, damaged at random, as texts that must be refused
// with the engine's own errors only.
//
// A suite file (*.sqlt) is a series of cases. A case starts with a line "== name"; the
// lines after it, up to a line starting with "-->", are the statement text (several
// statements separated by ";" run as one text). The "-->" line says what must happen:
//   --> ok                     the text runs without an error
//   --> affected N             it runs and the query reports N affected rows
//   --> rows                   it opens a result; the next line holds the column names,
//   --> rows in any order      every further line one row; cells are separated by "|",
//                              NULL stands for a null value (an empty string is NULL)
//   --> error                  it fails; the next line is the exact message
// Lines starting with "#" and blank lines between cases are comments. A line
// "!! known failure: reason" right after the case's "==" line marks a case whose expected
// answer the engine does not give yet: it is run and reported, but does not fail the test.
// A line "@only file" or "@only memory" at the top of a file restricts it to one store.
// Cases run in order over the same database, so a case may prepare the next ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvVariant.h"
#include "dbengine/sql/CrvQuery.h"
#include "dbengine/sql/CrvSQLDDL.h"
#include "dbengine/sql/CrvSQLDML.h"
#include "dbengine/sql/CrvSQLUnion.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "framework/db/Fields.h"
#include "framework/rtl/DateUtils.h"

namespace crv::testing::sql_suite {
namespace {

std::string Utf8(const UnicodeString& s) { return fw::ToUtf8(s); }

std::string SuiteFolder() {
  std::string folder = CRV_SQL_SUITE;
#ifdef _WIN32
  // Tests of the Windows build run under Wine, whose drive Z: is the host's root.
  if (!folder.empty() && folder[0] == '/') folder = "Z:" + folder;
#endif
  return folder;
}

std::string Trim(const std::string& s) {
  const std::size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const std::size_t last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A row as the suite writes it: the cells trimmed and joined by " | ".
std::string NormalRow(const std::string& line) {
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t bar = line.find('|', from);
    if (from) out += " | ";
    out += Trim(line.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
  return out;
}

enum class TExpect { Ok, Affected, Rows, RowsAnyOrder, Error };

struct TSuiteCase {
  std::string Name;
  int Line = 0;
  std::string Sql;
  TExpect Expect = TExpect::Ok;
  Int32 Affected = 0;
  std::string Columns;
  std::vector<std::string> Rows;
  std::string Error;
  std::string KnownFailure;  // the reason, empty for a case that must pass
};

struct TSuiteFile {
  std::string Path;
  std::string Only;  // "file", "memory" or empty
  std::vector<TSuiteCase> Cases;
  std::string ParseError;
};

TSuiteFile ReadSuiteFile(const std::string& path) {
  TSuiteFile file;
  file.Path = path;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    file.ParseError = "cannot read " + path;
    return file;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  auto fail = [&](std::size_t i, const std::string& what) {
    file.ParseError = path + ":" + std::to_string(i + 1) + ": " + what;
  };
  std::size_t i = 0;
  for (; i < lines.size(); ++i) {
    const std::string t = Trim(lines[i]);
    if (StartsWith(t, "@only ")) {
      file.Only = Trim(t.substr(6));
      continue;
    }
    if (t.empty() || t[0] == '#') continue;
    if (StartsWith(t, "== ")) break;
    fail(i, "text outside a case");
    return file;
  }
  while (i < lines.size()) {
    TSuiteCase c;
    c.Name = Trim(lines[i].substr(3));
    c.Line = static_cast<int>(i + 1);
    ++i;
    if (i < lines.size() && StartsWith(Trim(lines[i]), "!! known failure:")) {
      c.KnownFailure = Trim(Trim(lines[i]).substr(17));
      ++i;
    }
    for (; i < lines.size() && !StartsWith(lines[i], "-->"); ++i) c.Sql += lines[i] + "\n";
    if (i == lines.size()) {
      fail(static_cast<std::size_t>(c.Line - 1), "case without a \"-->\" line");
      return file;
    }
    const std::string how = Trim(lines[i].substr(3));
    ++i;
    // The body: up to the next case.
    std::vector<std::string> body;
    for (; i < lines.size() && !StartsWith(lines[i], "== "); ++i) {
      const std::string t = Trim(lines[i]);
      if (t.empty() || t[0] == '#') continue;
      body.push_back(lines[i]);
    }
    if (how == "ok") {
      c.Expect = TExpect::Ok;
    } else if (StartsWith(how, "affected ")) {
      c.Expect = TExpect::Affected;
      c.Affected = std::stoi(how.substr(9));
    } else if (how == "rows" || how == "rows in any order") {
      c.Expect = how == "rows" ? TExpect::Rows : TExpect::RowsAnyOrder;
      if (body.empty()) {
        fail(static_cast<std::size_t>(c.Line - 1), "rows without a line of column names");
        return file;
      }
      c.Columns = NormalRow(body[0]);
      for (std::size_t r = 1; r < body.size(); ++r) c.Rows.push_back(NormalRow(body[r]));
    } else if (how == "error") {
      c.Expect = TExpect::Error;
      if (body.size() != 1) {
        fail(static_cast<std::size_t>(c.Line - 1), "an error takes exactly one line of message");
        return file;
      }
      c.Error = Trim(body[0]);
    } else {
      fail(static_cast<std::size_t>(c.Line - 1), "unknown expectation \"" + how + "\"");
      return file;
    }
    if (c.Expect != TExpect::Rows && c.Expect != TExpect::RowsAnyOrder && c.Expect != TExpect::Error &&
        !body.empty()) {
      fail(static_cast<std::size_t>(c.Line - 1), "lines after \"--> " + how + "\"");
      return file;
    }
    file.Cases.push_back(std::move(c));
  }
  return file;
}

std::vector<std::string> SuiteFileNames() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(SuiteFolder(), error))
    if (entry.path().extension() == ".sqlt") names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// One engine value as the suite writes it: dates, times and timestamps in ISO form,
// floating values in their shortest exact-enough form, Booleans as TRUE and FALSE.
std::string ValueText(const TCrvVariant& v) {
  if (v.IsNull()) return "NULL";
  char buffer[64];
  switch (v.DataType()) {
    case bdtDate: {
      fw::Word y, m, d;
      fw::DecodeDate(v.GetAsDate(), y, m, d);
      std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u", unsigned(y), unsigned(m), unsigned(d));
      return buffer;
    }
    case bdtTime: {
      fw::Word h, n, s, ms;
      fw::DecodeTime(v.GetAsTime(), h, n, s, ms);
      std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", unsigned(h), unsigned(n), unsigned(s));
      return buffer;
    }
    case bdtDateTime: {
      fw::Word y, m, d, h, n, s, ms;
      fw::DecodeDateTime(v.GetAsDateTime(), y, m, d, h, n, s, ms);
      std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u:%02u", unsigned(y), unsigned(m), unsigned(d),
                    unsigned(h), unsigned(n), unsigned(s));
      return buffer;
    }
    case bdtSingle:
    case bdtDouble:
    case bdtExtended:
    case bdtCurrency:
      std::snprintf(buffer, sizeof buffer, "%.12g", v.GetAsDouble());
      return buffer;
    case bdtLogical: return v.GetAsBoolean() ? "TRUE" : "FALSE";
    default: return Utf8(v.GetAsWideString());
  }
}

std::string Lower(std::string s) {
  for (char& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

// Whether the text's first statement yields rows (and so must be opened, not executed).
bool YieldsRows(const std::string& sql) {
  std::size_t at = 0;
  for (;;) {
    at = sql.find_first_not_of(" \t\r\n", at);
    if (at == std::string::npos) return false;
    if (sql.compare(at, 2, "--") == 0) {  // a comment line
      at = sql.find('\n', at);
      if (at == std::string::npos) return false;
      continue;
    }
    break;
  }
  return sql[at] == '(' || Lower(sql.substr(at, 6)) == "select";
}

struct TOutcome {
  bool Failed = false;  // an exception
  std::string Error;
  std::string Columns;
  std::vector<std::string> Rows;
  Int32 Affected = -1;
};

class CrvSQLSuite : public TCrvComponentLayer, public ::testing::WithParamInterface<std::tuple<std::string, bool>> {
 protected:
  void SetUp() override {
    TCrvComponentLayer::SetUp();
    RegisterSelectStatement();
    RegisterDMLCommands();
    RegisterDDLCommands();
    onFile_ = std::get<1>(GetParam());
    if (onFile_) {
      database_ = NewDatabase(u"suite.crv", u"suite secret");
      database_->CreateDatabase();
      database_->Open();
      databaseName_ = u"iw_changes_db";
    } else {
      databaseName_ = u"MEMORY";
    }
  }
  void TearDown() override {
    if (database_) database_->Close();
    database_.reset();
    TCrvComponentLayer::TearDown();
  }

  TOutcome Run(const std::string& sql, bool open) {
    TOutcome out;
    TCrvQuery q(nullptr);
    q.SetDatabaseName(databaseName_);
    q.SetSQLText(fw::FromUtf8(sql));
    try {
      if (open) {
        q.Open();
        for (Int32 i = 0; i < q.FieldCount(); ++i) {
          if (i) out.Columns += " | ";
          out.Columns += Utf8(q.Fields()->Fields(i)->FieldName());
        }
        for (q.First(); !q.Eof(); q.Next()) {
          std::string row;
          for (Int32 i = 0; i < q.FieldCount(); ++i) {
            TCrvVariant v;
            q.GetEngineFieldValue(v, i, false);
            if (i) row += " | ";
            // A BLOB's value (a memo's too) is a reference to its data: the data come
            // through the field.
            const TCrvBaseFieldType type = v.DataType();
            const bool blob = !v.IsNull() && (type == bdtBlob || type == bdtMemo || type == bdtWideMemo);
            row += blob ? Utf8(q.Fields()->Fields(i)->GetAsWideString()) : ValueText(v);
          }
          out.Rows.push_back(NormalRow(row));
        }
        q.Close();
      } else {
        q.ExecSQL();
        out.Affected = q.RowsAffected();
      }
    } catch (const fw::Exception& e) {
      out.Failed = true;
      out.Error = Utf8(e.Message());
    }
    return out;
  }

  // What went wrong, empty when the outcome is the expected one.
  static std::string Mismatch(const TSuiteCase& c, const TOutcome& got) {
    std::ostringstream s;
    if (c.Expect == TExpect::Error) {
      if (!got.Failed) return "expected the error\n  " + c.Error + "\nbut the text ran";
      if (got.Error != c.Error) return "expected the error\n  " + c.Error + "\nbut got\n  " + got.Error;
      return {};
    }
    if (got.Failed) return "unexpected error\n  " + got.Error;
    if (c.Expect == TExpect::Affected && got.Affected != c.Affected)
      s << "expected " << c.Affected << " affected rows, got " << got.Affected;
    if (c.Expect == TExpect::Rows || c.Expect == TExpect::RowsAnyOrder) {
      std::vector<std::string> want = c.Rows, have = got.Rows;
      if (c.Expect == TExpect::RowsAnyOrder) {
        std::sort(want.begin(), want.end());
        std::sort(have.begin(), have.end());
      }
      if (c.Columns != got.Columns || want != have) {
        s << "expected\n  " << c.Columns << "\n";
        for (const std::string& r : c.Rows) s << "  " << r << "\n";
        s << "got\n  " << got.Columns << "\n";
        for (const std::string& r : got.Rows) s << "  " << r << "\n";
      }
    }
    return s.str();
  }

  bool onFile_ = false;
  UnicodeString databaseName_;
  std::unique_ptr<TCrvDatabase> database_;
};

TEST_P(CrvSQLSuite, CasesGiveTheirRowsAndErrors) {
  const std::string name = std::get<0>(GetParam());
  const TSuiteFile file = ReadSuiteFile(SuiteFolder() + "/" + name);
  ASSERT_TRUE(file.ParseError.empty()) << file.ParseError;
  ASSERT_FALSE(file.Cases.empty()) << name << " holds no case";
  if ((file.Only == "file" && !onFile_) || (file.Only == "memory" && onFile_)) GTEST_SKIP() << "only on " << file.Only;
  const char* store = onFile_ ? "file" : "memory";
  int known = 0;
  for (const TSuiteCase& c : file.Cases) {
    const bool open = (c.Expect == TExpect::Rows || c.Expect == TExpect::RowsAnyOrder) ||
                      (c.Expect == TExpect::Error && YieldsRows(c.Sql));
    const TOutcome got = Run(c.Sql, open);
    const std::string what = Mismatch(c, got);
    const std::string where = name + ":" + std::to_string(c.Line) + " (" + c.Name + ", " + store + ")";
    if (!c.KnownFailure.empty()) {
      ++known;
      if (what.empty())
        std::printf("[ KNOWN    ] %s now passes: remove its mark (%s)\n", where.c_str(), c.KnownFailure.c_str());
      else
        std::printf("[ KNOWN    ] %s: %s\n", where.c_str(), c.KnownFailure.c_str());
      continue;
    }
    if (!what.empty()) ADD_FAILURE() << where << "\n" << c.Sql << what;
  }
  if (known) std::printf("[ KNOWN    ] %s on %s: %d known failure(s)\n", name.c_str(), store, known);
}

std::string ParamName(const ::testing::TestParamInfo<std::tuple<std::string, bool>>& info) {
  std::string n = std::get<0>(info.param);
  n = n.substr(0, n.find('.'));
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n + (std::get<1>(info.param) ? "_File" : "_Memory");
}

INSTANTIATE_TEST_SUITE_P(Files, CrvSQLSuite,
                         ::testing::Combine(::testing::ValuesIn(SuiteFileNames()), ::testing::Bool()), ParamName);

TEST(CrvSQLSuiteFiles, TheSuiteIsFoundAndReadable) {
  const std::vector<std::string> names = SuiteFileNames();
  ASSERT_GE(names.size(), 5u) << "suite not found at " << SuiteFolder();
  for (const std::string& n : names) {
    const TSuiteFile file = ReadSuiteFile(SuiteFolder() + "/" + n);
    EXPECT_TRUE(file.ParseError.empty()) << file.ParseError;
  }
}

// Every statement of the suite, damaged by seeded edits, is run over each file's tables:
// a text is either run or refused with an engine error, never anything worse.
class CrvSQLSuiteDamaged : public CrvSQLSuite {};

TEST_P(CrvSQLSuiteDamaged, DamagedStatementsGiveEngineErrorsOnly) {
  const TSuiteFile file = ReadSuiteFile(SuiteFolder() + "/" + std::get<0>(GetParam()));
  ASSERT_TRUE(file.ParseError.empty()) << file.ParseError;
  std::vector<std::string> seeds;
  for (const TSuiteCase& c : file.Cases) {
    Run(c.Sql, c.Expect == TExpect::Rows || c.Expect == TExpect::RowsAnyOrder);
    seeds.push_back(c.Sql);
  }
  const std::string pieces =
      "()[]'\",.;:?=<>+-*/|%_! \n0123456789 SELECT FROM WHERE JOIN ON UNION ALL ORDER BY GROUP NULL IN ";
  std::mt19937 rng(20261214 + static_cast<unsigned>(seeds.size()));
  for (int round = 0; round < 300; ++round) {
    std::string text = seeds[rng() % seeds.size()];
    for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0; --edits) {
      const std::size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
      switch (rng() % 4) {
        case 0:
          if (at < text.size()) text.erase(at, 1 + rng() % 6);
          break;
        case 1: text.insert(at, 1, pieces[rng() % pieces.size()]); break;
        case 2: {
          const std::string& other = seeds[rng() % seeds.size()];
          if (!other.empty()) text.insert(at, other.substr(rng() % other.size(), 1 + rng() % 16));
          break;
        }
        default:
          if (at < text.size()) text[at] = pieces[rng() % pieces.size()];
          break;
      }
    }
    SCOPED_TRACE(text);
    Run(text, YieldsRows(text));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, CrvSQLSuiteDamaged,
                         ::testing::Combine(::testing::ValuesIn(SuiteFileNames()), ::testing::Values(false)),
                         ParamName);

}  // namespace
}  // namespace crv::testing::sql_suite
