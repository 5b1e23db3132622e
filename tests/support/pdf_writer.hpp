#pragma once
// A small PDF writer for tests: objects are given as PDF syntax text and written as
// they are, streams stored or Flate-compressed, and the cross-reference data written with
// exact offsets. Switches produce the damaged shapes real files come in (short xref lines,
// a wrong startxref, a cut end marker, junk before the header) and the newer structures
// (incremental updates, objects in an object stream behind a cross-reference stream).
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// zlib-compressed bytes (the /FlateDecode form).
std::string flate_compress(std::string_view data);
// zlib-compressed bytes of `unit` repeated `count` times, compressed in chunks (for large
// decompression bombs that are never held uncompressed).
std::string flate_compress_repeated(std::string_view unit, std::size_t count);

// The content of one page drawn with Helvetica (by its standard-14 name, WinAnsi bytes) and
// grey fills; PdfWriter::add_drawn_document writes such pages with the font in their resources.
class PdfPage {
 public:
  // Text `s` (bytes as they are; ( ) and \ escaped) at size `size` with its origin at (x, y).
  PdfPage& text(double x, double y, double size, std::string_view s);
  // A rectangle filled with grey level `grey` (0 black, 1 white).
  PdfPage& fill_rect(double x, double y, double w, double h, double grey = 0.0);
  // A stroked line and a stroked rectangle outline, 1 pt wide, black.
  PdfPage& stroke_line(double x1, double y1, double x2, double y2);
  PdfPage& stroke_rect(double x, double y, double w, double h);
  // Content operators written as they are (damaged content, operators without a function here).
  PdfPage& raw(std::string_view operators);

  const std::string& content() const { return content_; }

 private:
  std::string content_;
};

class PdfWriter {
 public:
  enum class Filter { Stored, Flate };
  enum class XrefLines {
    CrLf,     // 20-byte lines ending in CR LF
    SpaceLf,  // 20-byte lines ending in space LF
    Lf,       // 19-byte lines ending in LF alone (a common writer fault)
    Cr,       // 19-byte lines ending in CR alone
  };
  enum class Eof { Full, Missing, CutEo };

  // Written before the header ("junk before the header").
  std::string junk_before_header;
  std::string header = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  XrefLines xref_lines = XrefLines::CrLf;
  // Write the last revision's cross-reference data as a stream, putting the objects
  // marked with compress() into one object stream.
  bool xref_stream = false;
  // Overrides the number written behind the last "startxref".
  std::optional<std::size_t> startxref;
  Eof eof = Eof::Full;
  // Extra entries for every trailer, e.g. "/Info 9 0 R".
  std::string trailer_extra;
  // The catalog's object number (set by add_document).
  int root = 1;

  // The next free object number, reserved.
  int reserve();
  // Adds an object with the next free number; returns the number.
  int add(std::string body);
  // Sets object `num` (in the current revision) to `body`, e.g. "<< /Type /Catalog >>".
  void put(int num, std::string body, int generation = 0);
  // Streams: `dict` holds the dictionary's entries without "<<", ">>", /Length and, for Flate, /Filter.
  int add_stream(std::string dict, std::string_view data, Filter filter = Filter::Stored);
  void put_stream(int num, std::string dict, std::string_view data, Filter filter = Filter::Stored,
                  int generation = 0);
  // Places object `num` (not a stream, generation 0) in the object stream; needs xref_stream.
  void compress(int num);

  // A catalog and a page tree with one page per content text (Flate-compressed, 612x792
  // pages). `catalog_extra` and `page_extra` are added to those dictionaries. Returns the
  // page object numbers; sets `root`.
  std::vector<int> add_document(const std::vector<std::string>& page_contents, std::string catalog_extra = "",
                                std::string page_extra = "");

  // add_document for drawn pages: the Helvetica font object is added and named /F1 in every page's
  // resources.
  std::vector<int> add_drawn_document(const std::vector<PdfPage>& pages, std::string catalog_extra = "",
                                std::string page_extra = "");

  // Closes the current revision: what is put afterwards is written as an incremental
  // update whose trailer names the previous cross-reference section with /Prev.
  void new_revision();

  // The file.
  std::string bytes() const;

  // Offset (from the header) of the last "xref" keyword or xref stream written by bytes().
  std::size_t last_xref_offset() const { return last_xref_offset_; }

 private:
  struct Obj {
    int generation = 0;
    std::string text;  // the whole "N G obj ... endobj" body between header and endobj
    bool compressed = false;
  };
  using Revision = std::map<int, Obj>;
  std::vector<Revision> revisions_{1};
  int next_ = 1;
  mutable std::size_t last_xref_offset_ = 0;
};

}  // namespace testsupport
