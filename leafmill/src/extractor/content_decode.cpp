#include "extractor/content_decode.hpp"

#include "text/hex.hpp"

#include <charconv>
#include <cstdlib>
#include <iterator>
#include <fmt/format.h>

namespace leafmill::extractor::content_decode {
namespace {

bool is_white(unsigned char c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_delimiter(unsigned char c) {
  return is_white(c) || c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' ||
         c == ']' || c == '{' || c == '}';
}
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_keyword_char(unsigned char c) { return is_letter(c) || c == '"' || c == '\'' || c == '*'; }
bool is_value_keyword(std::string_view k) { return k == "true" || k == "false" || k == "null"; }

using text::hex_value;

// The end of an inline image's data: the first q at or after `from` where byte q is whitespace,
// then "EI", then whitespace. Remembers its last answer so that many images without an end are
// still searched in linear time.
class InlineImageEnd {
 public:
  explicit InlineImageEnd(std::string_view bytes) : bytes_(bytes) {}

  std::optional<std::size_t> find(std::size_t from) {
    if (from >= none_from_) return std::nullopt;
    if (found_ && from >= found_from_ && from <= *found_) return found_;
    for (std::size_t q = from; q + 3 < bytes_.size(); ++q) {
      if (is_white(static_cast<unsigned char>(bytes_[q])) && bytes_[q + 1] == 'E' && bytes_[q + 2] == 'I' &&
          is_white(static_cast<unsigned char>(bytes_[q + 3]))) {
        found_from_ = from;
        found_ = q;
        return q;
      }
    }
    none_from_ = from;
    return std::nullopt;
  }

 private:
  std::string_view bytes_;
  std::size_t none_from_ = std::string_view::npos;
  std::size_t found_from_ = 0;
  std::optional<std::size_t> found_;
};

// Skips a number's bytes: sign, digits, "." and digits.
std::size_t skip_number(std::string_view b, std::size_t p) {
  if (p < b.size() && (b[p] == '+' || b[p] == '-')) ++p;
  while (p < b.size() && is_digit(static_cast<unsigned char>(b[p]))) ++p;
  if (p < b.size() && b[p] == '.') {
    ++p;
    while (p < b.size() && is_digit(static_cast<unsigned char>(b[p]))) ++p;
  }
  return p;
}

// The value of a number of the form [+-]digits[.digits] with at least one and at most 15 digits,
// as strtod reads it: the digits make an integer below 2^53 and the power of ten is exact, so one
// division rounds once, as strtod does. Other forms are left to strtod.
std::optional<double> short_decimal(std::string_view text) {
  static constexpr double POWERS[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint64_t mantissa = 0;
  std::size_t digits = 0;
  std::size_t fraction = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 15) return std::nullopt;
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
      if (point) ++fraction;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;
  const double value = static_cast<double>(mantissa) / POWERS[fraction];
  return negative ? -value : value;
}

// Skips a literal string that starts at p ("("); returns the position after it or the end.
std::size_t skip_literal(std::string_view b, std::size_t p) {
  int depth = 1;
  ++p;
  while (p < b.size()) {
    const char c = b[p];
    if (c == '\\') {
      p += p + 1 < b.size() ? 2 : 1;
      continue;
    }
    ++p;
    if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      break;
    }
  }
  return p;
}

}  // namespace

std::optional<float> Operand::number() const noexcept {
  if (const auto* i = get<std::int64_t>()) return static_cast<float>(*i);
  if (const auto* f = get<float>()) return *f;
  return std::nullopt;
}

bool Operand::operator==(const Operand& other) const { return value == other.value; }

const Operand* Dictionary::find(std::string_view key) const noexcept {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return &values[i];
  }
  return nullptr;
}

bool Dictionary::operator==(const Dictionary& other) const { return keys == other.keys && values == other.values; }

std::size_t count_operators(std::string_view b, std::size_t bound) {
  std::size_t p = 0;
  std::size_t n = 0;
  InlineImageEnd image_end(b);
  while (p < b.size() && n <= bound) {
    const auto c = static_cast<unsigned char>(b[p]);
    if (is_white(c)) {
      ++p;
    } else if (c == '%') {
      while (p < b.size() && b[p] != '\n' && b[p] != '\r') ++p;
    } else if (c == '/') {
      ++p;
      while (p < b.size() && !is_delimiter(static_cast<unsigned char>(b[p]))) ++p;
    } else if (c == '(') {
      p = skip_literal(b, p);
    } else if (c == '<') {
      if (p + 1 < b.size() && b[p + 1] == '<') {
        p += 2;
      } else {
        const auto close = b.find('>', p + 1);
        p = close == std::string_view::npos ? b.size() : close + 1;
      }
    } else if (c == '>') {
      p += p + 1 < b.size() && b[p + 1] == '>' ? 2 : 1;
    } else if (c == '[' || c == ']') {
      ++p;
    } else if (is_digit(c) || c == '+' || c == '-' || c == '.') {
      p = skip_number(b, p);
    } else if (is_keyword_char(c)) {
      const std::size_t start = p;
      while (p < b.size() && is_keyword_char(static_cast<unsigned char>(b[p]))) ++p;
      const std::string_view keyword = b.substr(start, p - start);
      if (is_value_keyword(keyword)) continue;
      ++n;
      if (keyword == "BI" && p < b.size() && is_white(static_cast<unsigned char>(b[p]))) {
        while (p < b.size() && is_white(static_cast<unsigned char>(b[p]))) ++p;
        if (b.size() - p >= 4) {
          if (const auto q = image_end.find(p)) p = *q + 3;
        }
      }
    } else {
      ++p;
    }
  }
  return n;
}

namespace {

class Parser {
 public:
  // `expected_operations` sizes the list up front: a page of a million operators would otherwise
  // move every operation it holds each time the list grows.
  Parser(std::string_view bytes, std::size_t expected_operations) : all_(bytes), b_(bytes), image_end_(bytes) {
    operations_.reserve(expected_operations);
  }

  // Operations; nothing past the operand cap; an error text.
  std::expected<std::optional<std::vector<Operation>>, std::string> run();

 private:
  enum class FrameKind : std::uint8_t { Array, Brace, Dictionary, InlineImage };
  struct Frame {
    FrameKind kind;
    Array items;  // arrays: the members; dictionaries: alternating keys (as names) and values
  };

  std::string fault(std::string_view what, std::size_t offset) const {
    return fmt::format("{} at offset {}", what, offset);
  }
  // Adds a finished operand to the innermost container or to the pending operands.
  std::expected<void, std::string> push(Operand operand, std::size_t offset);
  std::expected<void, std::string> open(FrameKind kind, std::size_t offset);
  std::expected<void, std::string> close(FrameKind kind, std::string_view token, std::size_t offset);
  Dictionary to_dictionary(Array items);

  std::string read_name();
  // False when the string runs into the end of the data.
  bool read_literal(std::string& out);
  bool read_hex(std::string& out);
  Operand read_number();

  // Where the data or the current inline image ends. True when parsing stops here; an
  // inline image's end resumes after its "EI" (dropping it when its "ID" was not reached).
  bool at_end();

  std::string_view all_;
  // The bytes being read: all of them, or those up to the end of an inline image (the same
  // start, so offsets stay those of the whole stream).
  std::string_view b_;
  std::optional<std::size_t> image_resume_;
  std::size_t p_ = 0;
  std::size_t operand_count_ = 0;
  bool over_cap_ = false;
  InlineImageEnd image_end_;
  std::vector<Frame> stack_;
  std::vector<Operand> pending_;
  std::vector<Operation> operations_;
};

std::expected<void, std::string> Parser::push(Operand operand, std::size_t offset) {
  if (++operand_count_ > MAX_OPERANDS) {
    over_cap_ = true;
    return {};
  }
  if (stack_.empty()) {
    pending_.push_back(std::move(operand));
    return {};
  }
  auto& frame = stack_.back();
  const bool dictionary = frame.kind == FrameKind::Dictionary || frame.kind == FrameKind::InlineImage;
  if (dictionary && frame.items.size() % 2 == 0 && !operand.get<Name>()) {
    return std::unexpected(fault("dictionary key is not a name", offset));
  }
  frame.items.push_back(std::move(operand));
  return {};
}

std::expected<void, std::string> Parser::open(FrameKind kind, std::size_t offset) {
  if (stack_.size() >= MAX_NESTING) {
    return std::unexpected(fault(fmt::format("nesting deeper than {}", MAX_NESTING), offset));
  }
  if (!stack_.empty()) {
    auto& frame = stack_.back();
    const bool dictionary = frame.kind == FrameKind::Dictionary || frame.kind == FrameKind::InlineImage;
    if (dictionary && frame.items.size() % 2 == 0) {
      return std::unexpected(fault("dictionary key is not a name", offset));
    }
  }
  stack_.push_back(Frame{kind, {}});
  return {};
}

Dictionary Parser::to_dictionary(Array items) {
  Dictionary dict;
  dict.keys.reserve(items.size() / 2 + 1);
  dict.values.reserve(items.size() / 2 + 1);
  for (std::size_t i = 0; i < items.size(); i += 2) {
    // Keys were checked to be names when they were pushed.
    dict.keys.push_back(std::move(std::get<Name>(items[i].value).bytes));
    dict.values.push_back(i + 1 < items.size() ? std::move(items[i + 1]) : Operand{});
  }
  return dict;
}

std::expected<void, std::string> Parser::close(FrameKind kind, std::string_view token, std::size_t offset) {
  if (stack_.empty() || stack_.back().kind != kind) {
    return std::unexpected(fault(fmt::format("unexpected '{}'", token), offset));
  }
  Array items = std::move(stack_.back().items);
  stack_.pop_back();
  if (kind == FrameKind::Dictionary) {
    return push(Operand{to_dictionary(std::move(items))}, offset);
  }
  return push(Operand{std::move(items)}, offset);
}

std::string Parser::read_name() {
  std::string out;
  ++p_;
  while (p_ < b_.size() && !is_delimiter(static_cast<unsigned char>(b_[p_]))) {
    if (b_[p_] == '#' && p_ + 2 < b_.size()) {
      const int hi = hex_value(b_[p_ + 1]);
      const int lo = hex_value(b_[p_ + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        p_ += 3;
        continue;
      }
    }
    out.push_back(b_[p_++]);
  }
  return out;
}

bool Parser::read_literal(std::string& out) {
  int depth = 1;
  ++p_;
  while (p_ < b_.size()) {
    const char c = b_[p_++];
    if (c == '\\') {
      if (p_ >= b_.size()) return false;
      const char e = b_[p_++];
      switch (e) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case '\r':  // line continuation
          if (p_ < b_.size() && b_[p_] == '\n') ++p_;
          break;
        case '\n': break;
        default:
          if (e >= '0' && e <= '7') {
            int value = e - '0';
            for (int i = 0; i < 2 && p_ < b_.size() && b_[p_] >= '0' && b_[p_] <= '7'; ++i) {
              value = value * 8 + (b_[p_++] - '0');
            }
            out.push_back(static_cast<char>(value & 0xFF));
          } else {
            out.push_back(e);  // \( \) \\ and any other escaped byte stand for themselves
          }
      }
      continue;
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return true;
    }
    out.push_back(c);
  }
  return false;
}

bool Parser::read_hex(std::string& out) {
  ++p_;
  int high = -1;
  while (p_ < b_.size()) {
    const auto c = static_cast<unsigned char>(b_[p_++]);
    if (c == '>') {
      if (high >= 0) out.push_back(static_cast<char>(high * 16));
      return true;
    }
    const int v = hex_value(c);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  return false;
}

Operand Parser::read_number() {
  const std::size_t start = p_;
  p_ = skip_number(b_, p_);
  std::string_view text = b_.substr(start, p_ - start);
  if (text.find('.') == std::string_view::npos) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || digits == "-") return Operand{std::int64_t{0}};
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc() && end == digits.data() + digits.size()) return Operand{value};
  }
  if (const auto value = short_decimal(text)) return Operand{static_cast<float>(*value)};
  // A long real, or an integer too long for 64 bits; strtod wants a terminated copy.
  const std::string copy(text);
  const double value = std::strtod(copy.c_str(), nullptr);
  return Operand{static_cast<float>(value)};
}

bool Parser::at_end() {
  if (!image_resume_) return true;
  stack_.clear();
  pending_.clear();
  b_ = all_;
  p_ = *image_resume_;
  image_resume_.reset();
  return false;
}

std::expected<std::optional<std::vector<Operation>>, std::string> Parser::run() {
  while (p_ < b_.size() || !at_end()) {
    if (over_cap_) return std::nullopt;
    if (p_ >= b_.size()) continue;
    const std::size_t at = p_;
    const auto c = static_cast<unsigned char>(b_[p_]);
    std::expected<void, std::string> done;
    if (is_white(c)) {
      ++p_;
    } else if (c == '%') {
      while (p_ < b_.size() && b_[p_] != '\n' && b_[p_] != '\r') ++p_;
    } else if (c == '/') {
      done = push(Operand{Name{read_name()}}, at);
    } else if (c == '<' && p_ + 1 < b_.size() && b_[p_ + 1] == '<') {
      p_ += 2;
      done = open(FrameKind::Dictionary, at);
    } else if (c == '(' || c == '<') {
      String s{.bytes = {}, .hex = c == '<'};
      // A string still open at the end of the data ends there, its operation unfinished.
      const bool closed = s.hex ? read_hex(s.bytes) : read_literal(s.bytes);
      if (!closed) {
        p_ = b_.size();
        continue;
      }
      done = push(Operand{std::move(s)}, at);
    } else if (c == '>' && p_ + 1 < b_.size() && b_[p_ + 1] == '>') {
      p_ += 2;
      done = close(FrameKind::Dictionary, ">>", at);
    } else if (c == '[' || c == '{') {
      ++p_;
      done = open(c == '[' ? FrameKind::Array : FrameKind::Brace, at);
    } else if (c == ']' || c == '}') {
      ++p_;
      done = close(c == ']' ? FrameKind::Array : FrameKind::Brace, c == ']' ? "]" : "}", at);
    } else if (is_digit(c) || c == '+' || c == '-' || c == '.') {
      done = push(read_number(), at);
    } else if (is_keyword_char(c)) {
      // Trailing digits belong to an operator ("d0"), but not to a value keyword ("false2" is
      // false and 2), and what follows the digits starts a new token, so that every operator
      // here is one the operator scan counted.
      const std::size_t start = p_;
      while (p_ < b_.size() && is_keyword_char(static_cast<unsigned char>(b_[p_]))) ++p_;
      if (!is_value_keyword(b_.substr(start, p_ - start))) {
        while (p_ < b_.size() && is_digit(static_cast<unsigned char>(b_[p_]))) ++p_;
      }
      const std::string_view keyword = b_.substr(start, p_ - start);
      if (keyword == "true" || keyword == "false") {
        done = push(Operand{keyword == "true"}, at);
      } else if (keyword == "null") {
        done = push(Operand{}, at);
      } else if (image_resume_ && stack_.size() == 1 && stack_.back().kind == FrameKind::InlineImage &&
                 keyword == "ID") {
        // The image's data lies between here and its "EI": never read, never copied.
        Array items = std::move(stack_.back().items);
        stack_.pop_back();
        operations_.push_back(Operation{"BI", {}});
        operations_.back().operands.push_back(Operand{to_dictionary(std::move(items))});
        pending_.clear();
        p_ = b_.size();
      } else if (keyword == "BI" && !image_resume_) {
        // The image runs to whitespace, "EI", whitespace, searched from after the whitespace
        // behind "BI", where the operator scan looks too. An image without that end (or "BI"
        // without whitespace) is unfinished: it and the rest of the data are dropped.
        if (p_ >= b_.size() || !is_white(static_cast<unsigned char>(b_[p_]))) break;
        while (p_ < b_.size() && is_white(static_cast<unsigned char>(b_[p_]))) ++p_;
        const auto end = b_.size() - p_ >= 4 ? image_end_.find(p_) : std::nullopt;
        if (!end) break;
        // Inside an unclosed array or dictionary the operation being built is unfinished.
        stack_.clear();
        pending_.clear();
        image_resume_ = *end + 3;
        b_ = all_.substr(0, *end);
        done = open(FrameKind::InlineImage, at);
      } else if (!stack_.empty()) {
        // An operator inside a container is not well-formed; it is read as null.
        done = push(Operand{}, at);
      } else {
        // The operands move into a list of their exact size; the pending list keeps its room for
        // the next operation, so an operation costs one allocation at most.
        auto& operation = operations_.emplace_back(Operation{std::string(keyword), {}});
        operation.operands.reserve(pending_.size());
        std::move(pending_.begin(), pending_.end(), std::back_inserter(operation.operands));
        pending_.clear();
      }
    } else {
      ++p_;
    }
    if (!done) return std::unexpected(std::move(done.error()));
  }
  if (over_cap_) return std::nullopt;
  return std::move(operations_);
}

}  // namespace

std::expected<std::optional<std::vector<Operation>>, PdfError> decode_content_bounded(std::string_view bytes,
                                                                                       std::size_t bound) {
  if (bytes.empty()) return std::vector<Operation>{};
  const std::size_t operators = count_operators(bytes, bound);
  if (operators > bound) return std::nullopt;
  auto parsed = Parser(bytes, operators).run();
  if (!parsed) return std::unexpected(PdfError::parse(std::move(parsed.error())));
  return std::move(*parsed);
}

}  // namespace leafmill::extractor::content_decode
