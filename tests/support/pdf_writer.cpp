/*
 * Builds PDF files as text for tests. PdfPage collects content-stream operators. PdfWriter keeps
 * the objects of each revision in maps ordered by object number, and bytes() writes them out.
 * Object numbers come from reserve() and are filled by put() or put_stream(). add_document wraps
 * content streams in a catalog and a page tree. bytes() writes the revisions in turn: each object
 * with its offset counted from the header, then either a classic xref table or, for the last
 * revision when xref_stream is set, an object stream and a cross-reference stream. Later revisions
 * link back to earlier ones through /Prev.
 */
#include "support/pdf_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <stdexcept>

namespace testsupport {

std::string flate_compress(std::string_view data) {
  // compressBound is zlib's worst-case output size, so a single compress2 call always fits;
  // compress2 then lowers size to the real length, which the resize below keeps.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), Z_BEST_COMPRESSION) != Z_OK) {
    throw std::runtime_error("zlib compress2 failed");
  }
  out.resize(size);
  return out;
}

std::string flate_compress_repeated(std::string_view unit, std::size_t count) {
  z_stream z{};
  if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK) throw std::runtime_error("zlib deflateInit failed");
  // A chunk of whole units is fed again and again, so the input is never held at once.
  std::string chunk;
  while (chunk.size() < (std::size_t{1} << 16) && !unit.empty()) chunk += unit;
  // chunk holds whole units up to at least 64 KiB. For example, a 10-byte unit gives 6554 units
  // (65540 bytes) per chunk. An empty unit gives an empty chunk and 0 units.
  const std::size_t per_chunk = unit.empty() ? 0 : chunk.size() / unit.size();
  std::string out;
  char buf[1 << 16];
  // With an empty unit, left starts at 0, so the first pass feeds no input and finishes with
  // Z_FINISH, giving the compressed form of empty data.
  std::size_t left = unit.empty() ? 0 : count;
  for (;;) {
    const std::size_t units = std::min(left, per_chunk);
    left -= units;
    z.next_in = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_in = static_cast<uInt>(units * unit.size());
    // Only the last chunk is passed with Z_FINISH. Earlier chunks use Z_NO_FLUSH, so deflate may
    // hold back output across chunks.
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc = Z_OK;
    // Output is drained while deflate fills the whole 64 KiB buffer. A partly filled buffer means
    // the input of this pass has been consumed, or the stream has been finished.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
    // deflateEnd runs before any throw, so zlib's state is freed on success and on failure alike.
    if (flush == Z_FINISH) {
      deflateEnd(&z);
      if (rc != Z_STREAM_END) throw std::runtime_error("zlib deflate failed");
      return out;
    }
  }
}

namespace {

// The shortest text that reads back as `value`: "72", "12.5".
std::string number(double value) {
  char buf[32];
  // to_chars with no format gives the shortest text that round-trips, e.g. 12.5 gives "12.5" and
  // 72.0 gives "72". 32 bytes hold any double.
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  return std::string(buf, end);
}

// Each number is followed by a space, e.g. {72, 700} gives "72 700 ", so callers append the
// operator name directly.
std::string numbers(std::initializer_list<double> values) {
  std::string out;
  for (const double v : values) out += number(v) + " ";
  return out;
}

}  // namespace

PdfPage& PdfPage::text(double x, double y, double size, std::string_view s) {
  std::string literal;
  for (const char c : s) {
    // Only the parentheses and the backslash are escaped in the literal string; every other byte,
    // newlines included, is copied unchanged.
    if (c == '(' || c == ')' || c == '\\') literal += '\\';
    literal += c;
  }
  // For example, text(72, 700, 12, "Hi") appends "BT /F1 12 Tf 72 700 Td (Hi) Tj ET".
  content_ += "BT /F1 " + number(size) + " Tf " + numbers({x, y}) + "Td (" + literal + ") Tj ET\n";
  return *this;
}

PdfPage& PdfPage::fill_rect(double x, double y, double w, double h, double grey) {
  // q and Q save and restore the graphics state, so the grey fill colour does not carry over to
  // later operators.
  content_ += "q " + number(grey) + " g " + numbers({x, y, w, h}) + "re f Q\n";
  return *this;
}

PdfPage& PdfPage::stroke_line(double x1, double y1, double x2, double y2) {
  content_ += numbers({x1, y1}) + "m " + numbers({x2, y2}) + "l S\n";
  return *this;
}

PdfPage& PdfPage::stroke_rect(double x, double y, double w, double h) {
  content_ += numbers({x, y, w, h}) + "re S\n";
  return *this;
}

PdfPage& PdfPage::raw(std::string_view operators) {
  content_ += operators;
  content_ += '\n';
  return *this;
}

// Numbers start at 1 because object 0 is the head of the free list in the xref written by bytes().
int PdfWriter::reserve() { return next_++; }

int PdfWriter::add(std::string body) {
  int num = reserve();
  put(num, std::move(body));
  return num;
}

void PdfWriter::put(int num, std::string body, int generation) {
  // An explicit number at or above next_ raises it, so reserve() never hands out that number
  // again.
  if (num >= next_) next_ = num + 1;
  // The object goes into the newest revision. operator[] creates the entry or overwrites an
  // earlier put of the same number in this revision, keeping its compressed flag.
  auto& obj = revisions_.back()[num];
  obj.generation = generation;
  obj.text = std::move(body);
}

int PdfWriter::add_stream(std::string dict, std::string_view data, Filter filter) {
  int num = reserve();
  put_stream(num, std::move(dict), data, filter);
  return num;
}

void PdfWriter::put_stream(int num, std::string dict, std::string_view data, Filter filter, int generation) {
  // /Length is the size of the stored payload, measured after compression for Flate.
  std::string payload = filter == Filter::Flate ? flate_compress(data) : std::string(data);
  std::string body = "<< " + dict;
  if (filter == Filter::Flate) body += " /Filter /FlateDecode";
  body += " /Length " + std::to_string(payload.size()) + " >>\nstream\n" + payload + "\nendstream";
  put(num, std::move(body), generation);
}

void PdfWriter::compress(int num) {
  auto& rev = revisions_.back();
  auto it = rev.find(num);
  // Only objects already put in the current revision can be marked; after new_revision, an object
  // has to be put again before it can be compressed.
  if (it == rev.end()) throw std::logic_error("compress: no such object in this revision");
  it->second.compressed = true;
}

std::vector<int> PdfWriter::add_document(const std::vector<std::string>& page_contents, std::string catalog_extra,
                                         std::string page_extra) {
  // The catalog and tree numbers are reserved first, so every page dictionary can name the tree as
  // /Parent before the tree's text is put below.
  int catalog = reserve();
  int tree = reserve();
  std::vector<int> pages;
  std::string kids;
  for (const auto& content : page_contents) {
    int stream = add_stream("", content, Filter::Flate);
    int page = add("<< /Type /Page /Parent " + std::to_string(tree) + " 0 R /MediaBox [0 0 612 792] /Contents " +
                   std::to_string(stream) + " 0 R " + page_extra + " >>");
    pages.push_back(page);
    kids += std::to_string(page) + " 0 R ";
  }
  put(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  put(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R " + catalog_extra + " >>");
  // root follows the most recent call, so a second add_document points the trailer at the new
  // catalog.
  root = catalog;
  return pages;
}

std::vector<int> PdfWriter::add_drawn_document(const std::vector<PdfPage>& pages, std::string catalog_extra,
                                         std::string page_extra) {
  // The font is added before the pages, so its number is known when the resources text is prefixed
  // to page_extra.
  const int font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  std::vector<std::string> contents;
  for (const auto& page : pages) contents.push_back(page.content());
  return add_document(contents, std::move(catalog_extra),
                      "/Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> >> " + page_extra);
}

void PdfWriter::new_revision() { revisions_.emplace_back(); }

namespace {

// Pads with leading zeros to `width`, e.g. 1234 at width 10 gives "0000001234". Longer values are
// kept whole.
std::string padded(std::size_t value, int width) {
  std::string s = std::to_string(value);
  if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
  return s;
}

struct Entry {
  int type = 0;  // 0 free, 1 at offset, 2 in object stream
  // field2 and field3 hold the offset and generation for type 1, the object stream number and
  // index for type 2, and 0 with a generation for type 0.
  std::size_t field2 = 0;
  std::size_t field3 = 0;
};

// Writes the `width` low bytes, most significant first, e.g. 0x1234 at width 4 gives 00 00 12 34.
void put_be(std::string& out, std::size_t value, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string PdfWriter::bytes() const {
  std::string out = junk_before_header + header;
  // Offsets subtract the junk length, so they count from the first byte of the header.
  const std::size_t base = junk_before_header.size();
  std::optional<std::size_t> prev_xref;
  // size starts past the highest put number and grows as the object stream and the xref stream
  // take numbers, so /Size also covers those two.
  int size = next_;
  for (std::size_t r = 0; r < revisions_.size(); ++r) {
    const Revision& rev = revisions_[r];
    const bool last = r + 1 == revisions_.size();
    // Only the last revision can use a cross-reference stream; earlier revisions are always
    // written as xref tables.
    const bool as_stream = last && xref_stream;
    std::map<int, Entry> entries;
    std::vector<std::pair<int, const Obj*>> packed;
    for (const auto& [num, obj] : rev) {
      // The compressed flag is ignored when there is no xref stream; such objects are then written
      // as ordinary objects.
      if (as_stream && obj.compressed) {
        packed.emplace_back(num, &obj);
        continue;
      }
      entries[num] = Entry{1, out.size() - base, static_cast<std::size_t>(obj.generation)};
      out += std::to_string(num) + " " + std::to_string(obj.generation) + " obj\n" + obj.text + "\nendobj\n";
    }
    int objstm = 0;
    if (!packed.empty()) {
      objstm = size++;
      std::string head, body;
      for (std::size_t i = 0; i < packed.size(); ++i) {
        // The header pairs each object number with its offset in the body. For example, objects 5
        // "<<>>" and 7 "[1]" give "5 0 7 5 " and the body "<<>>\n[1]\n".
        head += std::to_string(packed[i].first) + " " + std::to_string(body.size()) + " ";
        body += packed[i].second->text + "\n";
        entries[packed[i].first] = Entry{2, static_cast<std::size_t>(objstm), i};
      }
      std::string data = head + "\n" + body;
      std::string payload = flate_compress(data);
      entries[objstm] = Entry{1, out.size() - base, 0};
      // /First is head.size() + 1 because one "\n" separates the header from the body.
      out += std::to_string(objstm) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(packed.size()) + " /First " +
             std::to_string(head.size() + 1) + " /Filter /FlateDecode /Length " + std::to_string(payload.size()) +
             " >>\nstream\n" + payload + "\nendstream\nendobj\n";
    }
    // Offsets count from the header: a reader that meets junk before it measures from there.
    std::size_t xref_at = out.size() - base;
    int xref_num = 0;
    if (as_stream) {
      xref_num = size++;
      // The xref stream lists itself at its own offset.
      entries[xref_num] = Entry{1, xref_at, 0};
    }
    // Subsections: runs of consecutive numbers. The first revision covers 0..size-1 with
    // unused numbers free, so readers see one complete table.
    if (r == 0) {
      // Only the first revision fills every gap below size with a free entry. Object 0 gets
      // generation 65535 as the head of the free list. Later revisions list only their own
      // objects.
      for (int n = 0; n < size; ++n) {
        if (!entries.count(n)) entries[n] = Entry{0, 0, n == 0 ? 65535u : 0u};
      }
    }
    std::vector<std::pair<int, int>> runs;  // first, count
    for (const auto& [num, e] : entries) {
      // Consecutive numbers join one run, e.g. entries 0..3 and 7 give the runs (0, 4) and (7, 1).
      if (!runs.empty() && runs.back().first + runs.back().second == num) {
        ++runs.back().second;
      } else {
        runs.emplace_back(num, 1);
      }
    }

    std::string trailer_entries = "/Size " + std::to_string(size) + " /Root " +
                                  std::to_string(root) + " 0 R";
    // prev_xref holds the previous revision's xref offset and is empty for the first revision.
    if (prev_xref) trailer_entries += " /Prev " + std::to_string(*prev_xref);
    if (!trailer_extra.empty()) trailer_entries += " " + trailer_extra;

    if (as_stream) {
      std::string data, index;
      for (const auto& [first, count] : runs) {
        index += std::to_string(first) + " " + std::to_string(count) + " ";
        for (int n = first; n < first + count; ++n) {
          const Entry& e = entries.at(n);
          // Each entry takes 7 bytes, matching /W [1 4 2]. The 2-byte field holds the 65535 of
          // object 0.
          put_be(data, static_cast<std::size_t>(e.type), 1);
          put_be(data, e.field2, 4);
          put_be(data, e.field3, 2);
        }
      }
      out += std::to_string(xref_num) + " 0 obj\n<< /Type /XRef " + trailer_entries + " /W [1 4 2] /Index [" + index +
             "] /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
    } else {
      // Each entry is 18 characters before the line end, so CrLf and SpaceLf make 20-byte lines,
      // and Lf and Cr make 19-byte lines.
      std::string line_end;
      switch (xref_lines) {
        case XrefLines::CrLf: line_end = "\r\n"; break;
        case XrefLines::SpaceLf: line_end = " \n"; break;
        case XrefLines::Lf: line_end = "\n"; break;
        case XrefLines::Cr: line_end = "\r"; break;
      }
      out += "xref\n";
      for (const auto& [first, count] : runs) {
        out += std::to_string(first) + " " + std::to_string(count) + "\n";
        for (int n = first; n < first + count; ++n) {
          const Entry& e = entries.at(n);
          // Type 2 entries never reach this branch, because packed stays empty without an xref
          // stream; so any entry that is not "n" is free.
          out += padded(e.field2, 10) + " " + padded(e.field3, 5) + (e.type == 1 ? " n" : " f") + line_end;
        }
      }
      out += "trailer\n<< " + trailer_entries + " >>\n";
    }
    prev_xref = xref_at;
    // last_xref_offset_ is mutable so the const bytes() can record it. After the loop it holds the
    // last revision's offset.
    last_xref_offset_ = xref_at;
    // The override applies only to the last startxref; earlier revisions always point at their
    // real xref.
    std::size_t pointer = last && startxref ? *startxref : xref_at;
    out += "startxref\n" + std::to_string(pointer) + "\n";
    // Earlier revisions always end with %%EOF. The last one follows eof, and Missing writes no
    // marker at all.
    if (!last || eof == Eof::Full) {
      out += "%%EOF\n";
    } else if (eof == Eof::CutEo) {
      out += "%%EO\n";
    }
  }
  return out;
}

}  // namespace testsupport
