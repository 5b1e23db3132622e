#pragma once
// The records of positioned page content that every PDF stage passes along: text runs, image
// placeholders, links and form fields (`TextItem`), painted rectangles (`PdfRect`), ruled segments
// (`PdfLine`) and the decoding counters of one shown run (`RunCoverage`).
#include <array>
#include <atomic>
#include <compare>
#include <iosfwd>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill::tounicode {

// Decoding counters of one font or one shown run. Adding records adds each counter, saturating.
struct CidDecodeStats {
  std::uint32_t codes = 0;
  std::uint32_t gap_filled = 0;
  std::uint32_t missing = 0;

  CidDecodeStats& operator+=(const CidDecodeStats& other) noexcept {
    codes = saturating_add(codes, other.codes);
    gap_filled = saturating_add(gap_filled, other.gap_filled);
    missing = saturating_add(missing, other.missing);
    return *this;
  }
  friend CidDecodeStats operator+(CidDecodeStats a, const CidDecodeStats& b) noexcept { return a += b; }

 private:
  static std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) noexcept {
    return b > std::numeric_limits<std::uint32_t>::max() - a ? std::numeric_limits<std::uint32_t>::max() : a + b;
  }
};

}  // namespace leafmill::tounicode

namespace leafmill::types {

// The six single-byte base encodings of simple fonts, stored as one byte; an absent base
// encoding is stored as NO_BASE_ENCODING where a byte holds an optional one.
enum class BaseEncoding : std::uint8_t {
  StandardEncoding = 0,
  WinAnsiEncoding = 1,
  MacRomanEncoding = 2,
  MacExpertEncoding = 3,
  Symbol = 4,
  ZapfDingbats = 5,
};
inline constexpr std::uint8_t NO_BASE_ENCODING = 255;

// "StandardEncoding", "WinAnsiEncoding", "MacRomanEncoding" or "MacExpertEncoding", matched
// exactly; every other name (the Symbol and ZapfDingbats encodings too) gives none.
std::optional<BaseEncoding> from_name(std::string_view name);
// The character the encoding gives a one-byte code, or none where the encoding leaves it undefined.
std::optional<char32_t> char_for(BaseEncoding encoding, std::uint8_t code);

// What produced a `TextItem`. Only a link carries something: its URI. Held in one word: the
// kinds without a URI are small tags, a link points at its own copy of the URI (copying the
// kind copies the URI), so the records of a long document stay small.
class TextItemKind {
 public:
  static TextItemKind text() { return TextItemKind(TEXT); }
  static TextItemKind image() { return TextItemKind(IMAGE); }
  static TextItemKind link(std::string uri) { return TextItemKind(new std::string(std::move(uri))); }
  static TextItemKind form_field() { return TextItemKind(FORM_FIELD); }

  TextItemKind(const TextItemKind& other) : value_(other.copied()) {}
  TextItemKind(TextItemKind&& other) noexcept : value_(std::exchange(other.value_, TEXT)) {}
  TextItemKind& operator=(const TextItemKind& other) {
    if (this != &other) {
      const auto copy = other.copied();
      release();
      value_ = copy;
    }
    return *this;
  }
  TextItemKind& operator=(TextItemKind&& other) noexcept {
    if (this != &other) {
      release();
      value_ = std::exchange(other.value_, TEXT);
    }
    return *this;
  }
  ~TextItemKind() { release(); }

  bool is_text() const noexcept { return value_ == TEXT; }
  bool is_image() const noexcept { return value_ == IMAGE; }
  bool is_link() const noexcept { return value_ > LAST_TAG; }
  bool is_form_field() const noexcept { return value_ == FORM_FIELD; }
  // The URI of a link; nullptr for the other kinds.
  const std::string* uri() const noexcept { return is_link() ? reinterpret_cast<const std::string*>(value_) : nullptr; }
  std::string* uri() noexcept { return is_link() ? reinterpret_cast<std::string*>(value_) : nullptr; }
  // Same variant (the URI is not compared).
  bool same_kind(const TextItemKind& other) const noexcept {
    return is_link() ? other.is_link() : value_ == other.value_;
  }

 private:
  // No allocation lands at these addresses, so a value above LAST_TAG is a link's URI.
  static constexpr std::uintptr_t TEXT = 0;
  static constexpr std::uintptr_t IMAGE = 1;
  static constexpr std::uintptr_t FORM_FIELD = 2;
  static constexpr std::uintptr_t LAST_TAG = FORM_FIELD;
  explicit TextItemKind(std::uintptr_t tag) noexcept : value_(tag) {}
  explicit TextItemKind(std::string* uri) noexcept : value_(reinterpret_cast<std::uintptr_t>(uri)) {}
  std::uintptr_t copied() const {
    return is_link() ? reinterpret_cast<std::uintptr_t>(new std::string(*uri())) : value_;
  }
  void release() noexcept {
    if (is_link()) delete uri();
  }
  std::uintptr_t value_;
};

// An immutable string that the records carrying it share: copying one copies a pointer, so the
// font names that every run of a font repeats are stored once. Compares and converts as a string.
class SharedName {
 public:
  SharedName() noexcept = default;
  SharedName(std::string_view text) : block_(text.empty() ? nullptr : new Block{1, std::string(text)}) {}
  SharedName(const std::string& text) : SharedName(std::string_view(text)) {}
  SharedName(std::string&& text) : block_(text.empty() ? nullptr : new Block{1, std::move(text)}) {}
  SharedName(const char* text) : SharedName(std::string_view(text)) {}
  SharedName(const SharedName& other) noexcept : block_(other.block_) { hold(); }
  SharedName(SharedName&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  SharedName& operator=(const SharedName& other) noexcept {
    if (block_ != other.block_) {
      drop();
      block_ = other.block_;
      hold();
    }
    return *this;
  }
  SharedName& operator=(SharedName&& other) noexcept {
    if (this != &other) {
      drop();
      block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
  }
  ~SharedName() { drop(); }

  const std::string& str() const noexcept { return block_ ? block_->text : empty_text(); }
  operator const std::string&() const noexcept { return str(); }
  operator std::string_view() const noexcept { return str(); }
  bool empty() const noexcept { return block_ == nullptr; }
  std::size_t size() const noexcept { return str().size(); }
  const char* data() const noexcept { return str().data(); }

  friend bool operator==(const SharedName& a, const SharedName& b) noexcept {
    return a.block_ == b.block_ || a.str() == b.str();
  }
  friend bool operator==(const SharedName& a, std::string_view b) noexcept { return a.str() == b; }
  friend bool operator==(const SharedName& a, const std::string& b) noexcept { return a.str() == b; }
  friend bool operator==(const SharedName& a, const char* b) noexcept { return a.str() == b; }
  friend auto operator<=>(const SharedName& a, const SharedName& b) noexcept { return a.str() <=> b.str(); }

 private:
  struct Block {
    std::atomic<std::uint32_t> holders;
    std::string text;
  };
  static const std::string& empty_text() noexcept {
    static const std::string empty;
    return empty;
  }
  void hold() noexcept {
    if (block_) block_->holders.fetch_add(1, std::memory_order_relaxed);
  }
  void drop() noexcept {
    if (block_ && block_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block_;
    block_ = nullptr;
  }
  Block* block_ = nullptr;
};

std::ostream& operator<<(std::ostream& out, const SharedName& name);

using Rgb = std::array<std::uint8_t, 3>;

// Monospace is an optional bool stored in one byte.
inline constexpr std::uint8_t MONOSPACE_FALSE = 0;
inline constexpr std::uint8_t MONOSPACE_TRUE = 1;
inline constexpr std::uint8_t MONOSPACE_UNDETERMINED = 2;
// Evidence of boldness, smaller is stronger.
inline constexpr std::uint8_t BOLD_SOURCE_FONT_NAME = 0;
inline constexpr std::uint8_t BOLD_SOURCE_FONT_FLAG = 1;
inline constexpr std::uint8_t BOLD_SOURCE_WEIGHT_THRESHOLD = 2;
inline constexpr std::uint8_t BOLD_SOURCE_PAINT_STATE = 3;
inline constexpr std::uint8_t BOLD_SOURCE_NONE = 255;

// One positioned run of page content. A value record: a copy is independent of the original
// (the font names are shared but never change). Members are ordered to leave no padding: a long
// document holds hundreds of thousands of these.
struct TextItem {
  std::string text;
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  float rotation = 0.0f;
  float font_size = 0.0f;
  std::uint32_t page = 0;
  float script_offset = 0.0f;
  SharedName font;
  SharedName font_key;
  TextItemKind kind = TextItemKind::text();
  std::optional<std::int64_t> mcid;
  std::optional<Rgb> fill_rgb;
  std::optional<Rgb> stroke_rgb;
  std::optional<std::uint16_t> weight;
  std::uint8_t monospace = MONOSPACE_UNDETERMINED;
  std::uint8_t bold_source = BOLD_SOURCE_NONE;
  std::optional<std::uint8_t> render_mode;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikethrough = false;
  bool width_is_measured = true;
  bool pua_remapped = false;
};

// The vertical key of an item's line: y, or y + height for text turned upside down (rotation
// 135 to 225 degrees), less the script offset, so a script run shares its base text's baseline.
float baseline(const TextItem& item);

// Appends the text, between "<sup>" tags for a positive script offset and "<sub>" tags for a
// negative one; 0 and NaN append it alone.
void push_item_text(std::string& built, std::string_view text, float script_offset);
// True when a is a raised number standing over b, a lowered number: a stacked fraction whose
// parts are written with "/" between them.
bool stacked_fraction_slash(const TextItem& a, const TextItem& b);

inline constexpr std::uint8_t SCRIPT_EDGE_NO_SPACE = 0;
inline constexpr std::uint8_t SCRIPT_EDGE_SPACE = 1;
inline constexpr std::uint8_t SCRIPT_EDGE_UNDECIDED = 2;
// Whether a space goes between a and b when either is a sub- or superscript run; undecided when
// neither is. `built` is the text written so far, `b_text` the text about to be written for b.
std::uint8_t script_edge_needs_space(const TextItem& a, const TextItem& b, std::string_view built,
                                     std::string_view b_text);

// One line of a page, its items in the line's order.
struct TextLine {
  std::vector<TextItem> items;
  float y = 0.0f;  // the line key of the item that opened the line, less its script offset
  std::uint32_t page = 0;
  float join_threshold = 0.0f;  // the page's join threshold, for the spacing between items

  // Whether a word space goes between two neighbouring items, given the text written so far.
  static bool needs_space_between(const TextItem& previous, const TextItem& current, std::string_view built,
                                  float join_threshold);
  // The line's text with its items spaced as words and scripts tagged; each flag switches on its
  // marks: "**" for bold, "*" for italic, "<u>" and "<s>" for underline and strike-through.
  std::string text_with_formatting(bool bold, bool italic, bool underline_strike) const;
};

// A box in PDF points: the position and size shared by the factories below.
struct ItemBox {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
};

// A new text run as the text-showing operators make it; the caller sets the style, colour,
// mcid and the remaining text fields afterwards.
TextItem make_text_item(std::string text, ItemBox box, float rotation, float font_size, std::uint32_t page,
                        SharedName font, SharedName font_key, std::uint8_t render_mode);
// "[Image: <resource name>]" over the image's box.
TextItem make_image_item(std::string_view resource_name, ItemBox box, std::uint32_t page, std::optional<std::int64_t> mcid);
// A link annotation: the text and the kind both hold the URI, independently.
TextItem make_link_item(const std::string& uri, ItemBox box, std::uint32_t page);
// "<full name>: <value>", or the value alone when the field has no name.
TextItem make_form_field_item(std::string_view full_name, std::string_view value, ItemBox box, std::uint32_t page);

// A painted rectangle; width and height may be negative when the transformation flipped it.
struct PdfRect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  std::uint32_t page = 0;

  struct Bounds {
    float min_x, min_y, max_x, max_y;
    bool operator==(const Bounds&) const = default;
  };
  // The rectangle as its minimum and maximum corners.
  Bounds normalized() const noexcept;
};

// A stroked straight segment, its end points in drawing order.
struct PdfLine {
  float x1 = 0.0f;
  float y1 = 0.0f;
  float x2 = 0.0f;
  float y2 = 0.0f;
  std::uint32_t page = 0;
};

// The decoding counters of one shown run and where its item sits.
struct RunCoverage {
  struct Position {
    float x, y, width;
  };
  std::optional<Position> position;
  std::shared_ptr<const std::string> font;
  tounicode::CidDecodeStats stats;
};

// The decoding counters gathered for one item: (font name, counters) in decoding order.
using RunCoverageList = std::vector<std::pair<std::shared_ptr<const std::string>, tounicode::CidDecodeStats>>;

// Keeps one coverage list per item: when `lists` is shorter than `item_count`, `current` moves
// into a new list (and is left empty) and empty lists follow up to the item count.
void attach_run_coverage(std::vector<RunCoverageList>& lists, std::size_t item_count, RunCoverageList& current);

}  // namespace leafmill::types
