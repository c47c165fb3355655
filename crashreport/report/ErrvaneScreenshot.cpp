/*
 * Turns a picture of 24-bit pixels into a 256-colour palette PNG held in a string.
 * EncodePicturePNG reads the pixels twice: first an octree gathers the colours and is cut back
 * whenever it has more than 256 leaves, then each pixel is replaced by a palette index. WritePNG
 * appends the chunks in file order and passes the index rows through TIdatWriter, which fills a
 * fixed buffer and adds an IDAT chunk to the output when the buffer is full. With ERRVANE_NO_ZLIB
 * defined the same kind of stream is built by hand from uncompressed blocks.
 */
#include "crashreport/report/ErrvaneScreenshot.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#ifndef ERRVANE_NO_ZLIB
#include <zlib.h>
#endif

namespace errvane {

// ---- CRC -------------------------------------------------------------------------------------

namespace pngdetail {

const std::uint32_t* CrcTable() {
  // Built on first use and kept.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table.data();
}

// Highest byte first, as PNG stores its numbers: 768 goes out as 00 00 03 00.
void Put32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

// The length counts the data alone while the CRC covers type and data, so the type's position is
// kept and the CRC runs over the bytes already in out. With size 0, as for IEND, it covers just
// the 4 type bytes.
void WritePNGChunk(std::string& out, const char type[4], const void* data, std::size_t size) {
  Put32(out, static_cast<std::uint32_t>(size));
  std::size_t typeAt = out.size();
  out.append(type, 4);
  if (size) out.append(static_cast<const char*>(data), size);
  Put32(out, PNGCRC(out.data() + typeAt, size + 4));
}

// ---- Octree ------------------------------------------------------------------------------------

struct TOctreeNode {
  bool Leaf = false;
  std::uint32_t PixelCount = 0;
  std::uint64_t Red = 0, Green = 0, Blue = 0;
  // Links the inner nodes of one depth for Reduce; it owns nothing, ownership runs through
  // Children.
  TOctreeNode* NextReducible = nullptr;
  std::unique_ptr<TOctreeNode> Children[8];
};

class TOctree {
 public:
  // Adds the colour to its leaf and returns the leaf (valid until the next reduction).
  TOctreeNode* AddColour(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    TOctreeNode* node = Ensure(root_, 0);
    for (int depth = 0; !node->Leaf; ++depth) {
      int shift = 7 - depth;
      // One bit of each channel picks the child, highest bit first: r=255, g=0, b=128 gives 4+0+1
      // = 5 at depth 0 and 4 at depth 1. Eight steps use up all the bits, so a leaf at depth 8
      // holds exactly one colour; a merged node ends the walk earlier.
      int index = (((r >> shift) & 1) << 2) | (((g >> shift) & 1) << 1) | ((b >> shift) & 1);
      node = Ensure(node->Children[index], depth + 1);
    }
    AddToLeaf(*node, r, g, b);
    return node;
  }
  static void AddToLeaf(TOctreeNode& leaf, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    ++leaf.PixelCount;
    leaf.Red += r;
    leaf.Green += g;
    leaf.Blue += b;
  }
  int LeafCount() const { return leafCount_; }
  // Merges the children of one inner node at the deepest level that still has one. Those children
  // are all leaves, because an inner child would be listed one level deeper, so adding up the
  // direct children loses no pixels.
  void Reduce() {
    int depth = 7;
    while (depth > 0 && !reducible_[depth]) --depth;
    TOctreeNode* node = reducible_[depth];
    if (!node) return;
    reducible_[depth] = node->NextReducible;
    int merged = 0;
    std::uint64_t r = 0, g = 0, b = 0;
    std::uint32_t count = 0;
    for (auto& child : node->Children) {
      if (!child) continue;
      r += child->Red;
      g += child->Green;
      b += child->Blue;
      count += child->PixelCount;
      child.reset();
      ++merged;
    }
    node->Red = r;
    node->Green = g;
    node->Blue = b;
    node->PixelCount += count;
    node->Leaf = true;
    // Three merged leaves take the count from 257 to 255, but a lone child leaves it unchanged, so
    // the caller has to repeat the call until the count fits.
    leafCount_ += 1 - merged;
  }
  void Collect(TPngPalette& palette) const {
    int next = 0;
    if (root_) Collect(*root_, palette, next);
  }

 private:
  TOctreeNode* Ensure(std::unique_ptr<TOctreeNode>& slot, int depth) {
    if (!slot) {
      slot = std::make_unique<TOctreeNode>();
      if (depth == 8) {
        slot->Leaf = true;
        ++leafCount_;
      } else {
        slot->NextReducible = reducible_[depth];
        reducible_[depth] = slot.get();
      }
    }
    return slot.get();
  }
  static void Collect(const TOctreeNode& node, TPngPalette& palette, int& next) {
    if (node.Leaf) {
      // The bound keeps the writes inside the 768 palette bytes. The division is exact for a leaf
      // of one colour (three pixels of red 200: 600 / 3 = 200) and rounds a mixed average down.
      if (next < 256 && node.PixelCount) {
        palette[3 * next] = static_cast<std::uint8_t>(node.Red / node.PixelCount);
        palette[3 * next + 1] = static_cast<std::uint8_t>(node.Green / node.PixelCount);
        palette[3 * next + 2] = static_cast<std::uint8_t>(node.Blue / node.PixelCount);
      }
      ++next;
      return;
    }
    for (const auto& child : node.Children)
      if (child) Collect(*child, palette, next);
  }

  std::unique_ptr<TOctreeNode> root_;
  TOctreeNode* reducible_[8] = {};
  int leafCount_ = 0;
};

// ---- zlib stream ---------------------------------------------------------------------------------

// Compresses the rows (filter byte 0, then the row's indexes) into IDAT chunks of at most
// kPngIdatChunk bytes, one row at a time.
class TIdatWriter {
 public:
  explicit TIdatWriter(std::string& out) : out_(out), buffer_(kPngIdatChunk) {
#ifndef ERRVANE_NO_ZLIB
    std::memset(&z_, 0, sizeof z_);
    if (deflateInit(&z_, 9) != Z_OK) throw std::runtime_error("deflateInit");
    z_.next_out = buffer_.data();
    z_.avail_out = static_cast<uInt>(buffer_.size());
#else
    static const std::uint8_t head[2] = {0x78, 0x01};
    Emit(head, 2);
#endif
  }
  ~TIdatWriter() {
#ifndef ERRVANE_NO_ZLIB
    deflateEnd(&z_);
#endif
  }
  void Row(const std::uint8_t* row, std::size_t size) {
    static const std::uint8_t filter = 0;
    Feed(&filter, 1);
    Feed(row, size);
  }
  void Finish() {
#ifndef ERRVANE_NO_ZLIB
    for (;;) {
      // Repeated until Z_STREAM_END: deflate returns early when the output buffer is full, and the
      // flush gives it room for the rest.
      int rc = deflate(&z_, Z_FINISH);
      if (rc == Z_STREAM_END) break;
      if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::runtime_error("deflate");
      if (z_.avail_out == 0) Flush();
    }
#else
    // Stored blocks: the pending bytes end in a final block, then the Adler-32.
    StoreBlock(true);
    std::uint8_t tail[4] = {static_cast<std::uint8_t>(b_ >> 8), static_cast<std::uint8_t>(b_),
                            static_cast<std::uint8_t>(a_ >> 8), static_cast<std::uint8_t>(a_)};
    Emit(tail, 4);
#endif
    Flush();
  }

 private:
  void Flush() {
    std::size_t used = Used();
    if (used) WritePNGChunk(out_, "IDAT", buffer_.data(), used);
    Reset();
  }
#ifndef ERRVANE_NO_ZLIB
  std::size_t Used() const { return buffer_.size() - z_.avail_out; }
  void Reset() {
    z_.next_out = buffer_.data();
    z_.avail_out = static_cast<uInt>(buffer_.size());
  }
  void Feed(const std::uint8_t* data, std::size_t size) {
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = static_cast<uInt>(size);
    while (z_.avail_in) {
      if (deflate(&z_, Z_NO_FLUSH) != Z_OK) throw std::runtime_error("deflate");
      if (z_.avail_out == 0) Flush();
    }
  }
  z_stream z_;
#else
  std::size_t Used() const { return used_; }
  void Reset() { used_ = 0; }
  void Emit(const std::uint8_t* data, std::size_t size) {
    while (size) {
      std::size_t n = std::min(size, buffer_.size() - used_);
      std::memcpy(buffer_.data() + used_, data, n);
      used_ += n;
      data += n;
      size -= n;
      if (used_ == buffer_.size()) Flush();
    }
  }
  void Feed(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      // Adler-32 of the uncompressed bytes: a_ starts at 1 and sums the bytes, b_ sums the values
      // of a_. A single byte 5 gives 6 for both.
      a_ = (a_ + data[i]) % 65521;
      b_ = (b_ + a_) % 65521;
      pending_.push_back(data[i]);
      if (pending_.size() == 65535) StoreBlock(false);
    }
  }
  // A stored block starts with the final flag, the length low byte first and the length's
  // complement: five last bytes give 01 05 00 FA FF. The 16-bit length is why Feed cuts at 65535.
  // An empty final block is valid and still ends the stream.
  void StoreBlock(bool final) {
    std::uint8_t head[5];
    std::uint16_t len = static_cast<std::uint16_t>(pending_.size());
    head[0] = final ? 1 : 0;
    head[1] = static_cast<std::uint8_t>(len);
    head[2] = static_cast<std::uint8_t>(len >> 8);
    head[3] = static_cast<std::uint8_t>(~len);
    head[4] = static_cast<std::uint8_t>(~len >> 8);
    Emit(head, 5);
    Emit(pending_.data(), pending_.size());
    pending_.clear();
  }
  std::size_t used_ = 0;
  std::vector<std::uint8_t> pending_;
  std::uint32_t a_ = 1, b_ = 0;
#endif
  std::string& out_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace pngdetail

using namespace pngdetail;

std::uint32_t PNGCRC(const void* data, std::size_t size, std::uint32_t crc) {
  const std::uint32_t* table = CrcTable();
  const auto* p = static_cast<const std::uint8_t*>(data);
  // The inversion here undoes the one on return, so passing the CRC of a first part as crc gives
  // the same value as one call over both parts.
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

TPngPalette BuildOctreePalette(const TRgbPicture& picture) {
  TPngPalette palette{};
  TOctree tree;
  // A screen is mostly runs of one colour: a pixel like the one before goes straight to the
  // same leaf, which is what the walk down the tree would find (until a reduction, which may
  // free or merge that leaf).
  TOctreeNode* lastLeaf = nullptr;
  std::uint32_t lastColour = 0;
  for (int y = 0; y < picture.Height; ++y) {
    const std::uint8_t* row = picture.Pixels + static_cast<std::size_t>(y) * picture.Stride;
    for (int x = 0; x < picture.Width; ++x) {
      std::uint8_t r = row[3 * x + 2], g = row[3 * x + 1], b = row[3 * x];
      std::uint32_t colour = (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | b;
      if (lastLeaf && colour == lastColour) {
        TOctree::AddToLeaf(*lastLeaf, r, g, b);
        continue;
      }
      lastLeaf = tree.AddColour(r, g, b);
      lastColour = colour;
      if (tree.LeafCount() > 256) {
        while (tree.LeafCount() > 256) tree.Reduce();
        lastLeaf = nullptr;
      }
    }
  }
  tree.Collect(palette);
  return palette;
}

std::vector<std::uint8_t> MapToPalette(const TRgbPicture& picture, const TPngPalette& palette) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(picture.Width) * static_cast<std::size_t>(picture.Height));
  // Seeded with the palette, so exact colours need no search, and extended with each new colour,
  // so none is searched twice. Unused entries count as black: with three colours in use and none
  // of them black, a black pixel gets index 3.
  std::unordered_map<std::uint32_t, std::uint8_t> cache;
  for (int i = 255; i >= 0; --i)  // the first of equal entries wins
    cache[(std::uint32_t(palette[3 * i]) << 16) | (std::uint32_t(palette[3 * i + 1]) << 8) | palette[3 * i + 2]] =
        static_cast<std::uint8_t>(i);
  std::size_t k = 0;
  // Runs of one colour take the index of the pixel before.
  bool haveLast = false;
  std::uint32_t lastKey = 0;
  std::uint8_t lastIndex = 0;
  for (int y = 0; y < picture.Height; ++y) {
    const std::uint8_t* row = picture.Pixels + static_cast<std::size_t>(y) * picture.Stride;
    for (int x = 0; x < picture.Width; ++x) {
      int r = row[3 * x + 2], g = row[3 * x + 1], b = row[3 * x];
      std::uint32_t key = (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b);
      // Without haveLast a black first pixel (key 0) would match the initial lastKey and take
      // index 0, whatever colour that is.
      if (haveLast && key == lastKey) {
        out[k++] = lastIndex;
        continue;
      }
      auto it = cache.find(key);
      if (it == cache.end()) {
        int best = 0;
        long bestDistance = -1;
        for (int i = 0; i < 256; ++i) {
          long dr = r - palette[3 * i], dg = g - palette[3 * i + 1], db = b - palette[3 * i + 2];
          long d = dr * dr + dg * dg + db * db;
          // The strict comparison keeps the lowest index when two entries are equally near.
          if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = i;
          }
        }
        it = cache.emplace(key, static_cast<std::uint8_t>(best)).first;
      }
      haveLast = true;
      lastKey = key;
      lastIndex = it->second;
      out[k++] = it->second;
    }
  }
  return out;
}

std::string WritePNG(int width, int height, const std::uint8_t* indexes, std::size_t stride,
                     const TPngPalette& palette) {
  if (width < 1 || height < 1 || !indexes) throw std::invalid_argument("WritePNG: empty picture");
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  Put32(ihdr, static_cast<std::uint32_t>(width));
  Put32(ihdr, static_cast<std::uint32_t>(height));
  // The length is given because the bytes include zeros. They say 8 bits per pixel, colour type 3
  // (palette), the standard compression and filter methods, and no interlacing.
  ihdr += std::string("\x08\x03\x00\x00\x00", 5);
  WritePNGChunk(out, "IHDR", ihdr.data(), ihdr.size());
  WritePNGChunk(out, "PLTE", palette.data(), palette.size());
  {
    // The scope ends the writer before IEND is added, and its destructor frees the zlib state if a
    // row throws.
    TIdatWriter idat(out);
    for (int y = 0; y < height; ++y) idat.Row(indexes + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(width));
    idat.Finish();
  }
  WritePNGChunk(out, "IEND", nullptr, 0);
  return out;
}

// The index rows are packed, so their stride is the width. An empty picture gets as far as
// WritePNG, which throws std::invalid_argument.
std::string EncodePicturePNG(const TRgbPicture& picture) {
  TPngPalette palette = BuildOctreePalette(picture);
  std::vector<std::uint8_t> indexes = MapToPalette(picture, palette);
  return WritePNG(picture.Width, picture.Height, indexes.data(), static_cast<std::size_t>(picture.Width), palette);
}

}  // namespace errvane
