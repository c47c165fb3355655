// The result database's file-list table as the engine's definitions, for the benchmarks
// that write it into a MEMORY table or a database file.
#pragma once

#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"

namespace filesbench {

// Appends the definitions in the order they refer to each other: the fields, the indexes that name
// those fields, then the primary key that names both a field and an index. Nothing is cleared
// first, so entries already in the lists stay in front.
inline void MakeFilesListDefs(crv::TCrvFieldDefs& fieldDefs, crv::TCrvIndexDefs& indexDefs,
                              crv::TCrvConstraintDefs& constraints) {
  using namespace crv;
  struct F {
    const char* Name;
    TCrvAdvancedFieldType Type;
  };
  // The names and their order are those of table_fileslist in FilesListBench.h, so both sides
  // store the same 18 columns. A column added here has to be added there too.
  const F fields[] = {{"fileslist_idxID", adtAutoInc},   {"fileslist_FremdID", adtInteger},
                      {"FileName", adtWideMemo},         {"FileChangeStatus", adtByte},
                      {"FileSize0", adtLargeInt},        {"FileSize1", adtLargeInt},
                      {"ModifiedTime0", adtDateTime},    {"ModifiedTime1", adtDateTime},
                      {"ModifiedTimeStr0", adtWideMemo}, {"ModifiedTimeStr1", adtWideMemo},
                      {"Attrib0", adtInteger},           {"Attrib1", adtInteger},
                      {"AttribStr0", adtWideMemo},       {"AttribStr1", adtWideMemo},
                      {"Version0", adtWideMemo},         {"Version1", adtWideMemo},
                      {"CRC0", adtWideMemo},             {"CRC1", adtWideMemo}};
  for (const F& f : fields) {
    TCrvFieldDef* d = fieldDefs.Add();
    d->Name = f.Name;
    d->SetDataType(f.Type, 0);
  }
  TCrvIndexDef* pk = indexDefs.Add();
  pk->Name = "idx_files_Primary";
  pk->Primary = pk->Unique = true;
  pk->SetColumnCount(1);
  pk->GetColumn(0)->FieldName = u"fileslist_idxID";
  TCrvIndexDef* fk = indexDefs.Add();
  fk->Name = "idx_files_FremdID";
  fk->SetColumnCount(1);
  fk->GetColumn(0)->FieldName = u"fileslist_FremdID";
  // Matches the DESC index that the SQLite table has on the same column.
  fk->GetColumn(0)->Descending = true;
  auto* key = constraints.AddPrimaryKey();
  key->Name = "C_files_PK";
  // The constraint finds its index by name, so this text must equal the Name given to pk above.
  key->TargetName = "idx_files_Primary";
  key->Columns.push_back({"fileslist_idxID", 0});
}

}  // namespace filesbench
