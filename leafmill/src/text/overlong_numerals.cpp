/*
 * Finds integers in form /BBox arrays that a signed 64-bit value cannot hold and overwrites them
 * in the raw bytes, then reloads. The entry point builds a Repair over the loaded document. Phase
 * 1a scans the object windows of absent in-use objects for form dictionaries: it saturates inline
 * box arrays and collects the numbers of indirect boxes. Phase 1b adds the missing boxes that
 * loaded forms name and saturates the arrays in those objects' windows; both phases share one byte
 * budget and one lazily copied patch buffer. A patched copy replaces the document only if
 * reloading it yields more objects. Phase 2 then handles boxes held in object streams.
 */
#include "overlong_numerals.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "leafmill/lib.hpp"
#include "objects/xref_repair.hpp"

namespace leafmill::overlong_numerals {

namespace {

using xref_repair::is_delimiter;
using xref_repair::is_digit;
using xref_repair::is_white;

// The cast keeps bytes above 0x7F from turning negative before they reach the character-class
// helpers.
unsigned char at(std::string_view d, std::size_t i) { return static_cast<unsigned char>(d[i]); }

std::size_t skip_white(std::string_view d, std::size_t i) {
  while (i < d.size() && is_white(at(d, i))) ++i;
  return i;
}

std::size_t skip_digits(std::string_view d, std::size_t i) {
  while (i < d.size() && is_digit(at(d, i))) ++i;
  return i;
}

// True when the digit run does not fit a signed 64-bit integer.
bool out_of_range(std::string_view digits, bool negative) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // Leading zeros are stripped first, keeping one so "0" stays, so "000…" runs are judged by
  // value. The negative limit is one larger because INT64_MIN's magnitude exceeds INT64_MAX.
  constexpr std::string_view MAX_POSITIVE = "9223372036854775807";
  constexpr std::string_view MAX_NEGATIVE = "9223372036854775808";
  // A run of a different length is decided by length alone. Runs of equal length are all digits,
  // so comparing them as strings compares their values. For example, "9223372036854775808" is out
  // of range when positive but fits when negative.
  if (digits.size() != MAX_POSITIVE.size()) return digits.size() > MAX_POSITIVE.size();
  return digits > (negative ? MAX_NEGATIVE : MAX_POSITIVE);
}

// The index behind the bracket matching the "[" at `open`, counting nested brackets.
std::optional<std::size_t> matching_bracket(std::string_view masked, std::size_t open) {
  // The "[" at `open` raises the depth to 1, and the function answers the position of the "]" that
  // brings it back to 0. Brackets inside strings and comments are already blanked in masked text.
  // An unbalanced array yields nullopt.
  int depth = 0;
  for (std::size_t i = open; i < masked.size(); ++i) {
    if (masked[i] == '[') {
      ++depth;
    } else if (masked[i] == ']') {
      if (--depth == 0) return i;
    }
  }
  return std::nullopt;
}

// Index of the ">>" matching the "<<" at `open`.
std::optional<std::size_t> matching_dict_end(std::string_view masked, std::size_t open) {
  int depth = 0;
  // The function steps two bytes over each "<<" or ">>" so that ">>>" is not counted twice, and
  // answers the index of the closing ">>". A lone "<" cannot mislead it because mask_noise blanks
  // hex strings.
  for (std::size_t i = open; i + 1 < masked.size();) {
    if (masked.compare(i, 2, "<<") == 0) {
      ++depth;
      i += 2;
    } else if (masked.compare(i, 2, ">>") == 0) {
      if (--depth == 0) return i;
      i += 2;
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

// Saturates the over-long numerals of the array starting at `open` in `masked`, writing
// into `buffer` at `base` + index. Returns how many were rewritten.
std::size_t saturate_array(std::string_view masked, std::size_t open, std::string& buffer, std::size_t base) {
  auto close = matching_bracket(masked, open);
  if (!close) return 0;
  std::size_t n = 0;
  // Only the interior between the brackets is scanned, nested arrays included. A numeral's start
  // there is shifted by open + 1 and by `base` to address the buffer. This works because masked
  // text has the same length as the bytes it masks.
  for (const auto& num : overlong_numerals(masked.substr(open + 1, *close - open - 1))) {
    saturate(buffer, base + open + 1 + num.start, num.length, num.negative);
    ++n;
  }
  return n;
}

// The ascending byte offsets of the in-use cross-reference entries: where object windows end.
std::vector<std::uint64_t> in_use_offsets(const std::map<pdf::ObjectId, pdf::XrefEntry>& xref) {
  std::vector<std::uint64_t> offsets;
  for (const auto& [id, e] : xref) {
    if (e.type == pdf::XrefEntry::Type::InUse) offsets.push_back(e.offset);
  }
  // The offsets are sorted so that window_at can binary-search for the next object's start.
  std::sort(offsets.begin(), offsets.end());
  return offsets;
}

// The object window at `offset` (see the header): up to the next in-use offset, at most WINDOW_BYTES.
std::string_view window_at(std::string_view data, const std::vector<std::uint64_t>& offsets, std::uint64_t offset) {
  // upper_bound finds the first offset strictly greater, so the entry's own offset (or a duplicate
  // of it) never ends its window. With offsets {100, 300} and 10000 bytes of data, offset 100
  // gives 200 bytes and offset 300 gives 9700.
  auto next = std::upper_bound(offsets.begin(), offsets.end(), offset);
  std::uint64_t end = next == offsets.end() ? data.size() : std::min<std::uint64_t>(*next, data.size());
  end = std::min<std::uint64_t>(end, offset + WINDOW_BYTES);
  // `offset` must not exceed data.size() or substr throws; the callers check offset < size first.
  return data.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(end - offset));
}

// False only when the object's bytes show plainly that it is no stream: its value is not a
// dictionary, or the dictionary ends inside the window and the next token is not "stream".
// Anything unclear (no header, a dictionary running past the window) may be a stream.
// A stream's own data is not looked at: the head of the window is tried first.
bool may_be_stream(std::string_view window, std::uint32_t number) {
  constexpr std::size_t HEAD_BYTES = 4096;
  // The first pass reads only the head and the second reads the whole window. When the window is
  // at most 4096 bytes, the first pass is already whole and decides.
  for (const std::size_t limit : {HEAD_BYTES, window.size()}) {
    const std::string_view part = window.substr(0, limit);
    const bool whole = part.size() == window.size();
    const auto header = object_at(part, number);
    if (!header) {
      // No header even in the whole window means the bytes are unclear, so the object counts as a
      // possible stream. A failed head pass retries with the full window.
      if (whole) return true;
      continue;
    }
    const std::string& masked = header->first;
    const std::size_t value = skip_white(masked, header->second);
    // Fewer than two bytes after "obj" cannot hold "<<".
    if (value + 2 > masked.size()) {
      if (whole) return true;
      continue;
    }
    // A value that does not open a dictionary cannot be a stream, whatever follows.
    if (masked.compare(value, 2, "<<") != 0) return false;
    const auto close = matching_dict_end(masked, value);
    const std::size_t next = close ? skip_white(masked, *close + 2) : masked.size();
    // This decides only when the dictionary closed and six bytes follow it. Otherwise a head pass
    // retries with the full window and a whole pass answers true.
    if (close && next + 6 <= masked.size()) return masked.compare(next, 6, "stream") == 0;
    if (whole) return true;
  }
  return true;
}

// Holds the document, a view of its bytes, a copy of its cross-reference table and the sorted
// in-use offsets. phase_1a must run before phase_1b because it fills the box list that phase_1b
// takes. Both phases charge the same scanned_ budget, consult the same present_ cache, add to
// rewritten_ and write into the single patched_ copy.
class Repair {
 public:
  // data_ views the document's bytes and is only valid while the document holds them.
  Repair(pdf::Document& doc) : doc_(doc), data_(doc.bytes()) {
    xref_ = doc.xref_entries();
    offsets_ = in_use_offsets(xref_);
  }

  std::size_t rewritten() const { return rewritten_; }
  // What boxes_referenced_by_loaded_forms gave in phase 1b.
  const std::vector<std::uint32_t>& referenced() const { return referenced_; }
  const std::optional<std::string>& patched() const { return patched_; }

  void phase_1a(std::vector<std::uint32_t>& boxes) {
    // Whether an object is present costs a parse by the reader, and a file of many small objects
    // would be read whole for a repair that only ever touches form dictionaries with a box. When
    // all windows together fit the budget it cannot run out, and an entry whose bytes do not
    // even hold "/BBox" is left alone whether present or not: only the others are asked about.
    const bool budget_can_run_out = windows_total() > SCAN_BUDGET;
    for (const auto& [id, e] : xref_) {
      const auto number = static_cast<std::uint32_t>(id.getObj());
      // Free and compressed entries and offsets past the data have no window to read.
      if (e.type != pdf::XrefEntry::Type::InUse || e.offset >= data_.size()) continue;
      auto w = window(e.offset);
      if (!budget_can_run_out && w.find("/BBox") == std::string_view::npos) continue;
      // An object the reader already holds was not dropped, so it needs no repair.
      if (present(number)) continue;
      // A failed charge ends the whole phase, and every later entry is left unread.
      if (!charge(w.size())) return;
      auto header = object_at(w, number);
      if (!header) continue;
      const std::string& masked = header->first;
      // The first "<<" after "obj" is taken as the object's dictionary.
      const std::size_t open = masked.find("<<", header->second);
      if (open == std::string::npos) continue;
      auto close = matching_dict_end(masked, open);
      if (!close) continue;
      const std::size_t inner_at = open + 2;
      // `inner` excludes the "<<" and ">>", so find_key sees the dictionary's own keys at depth 0.
      std::string_view inner = std::string_view(masked).substr(inner_at, *close - inner_at);
      if (!is_form(inner)) continue;
      auto key = find_key(inner, "/BBox");
      if (!key) continue;
      // 5 is the length of "/BBox".
      const std::size_t value = skip_white(inner, *key + 5);
      if (value < inner.size() && inner[value] == '[') {
        // The window starts at the entry's offset, so an index in masked plus e.offset is the file
        // offset in the patch buffer.
        rewritten_ += saturate_array(masked, inner_at + value, patch(), static_cast<std::size_t>(e.offset));
      } else if (auto ref = reference_at(inner, value, inner.size())) {
        // An indirect box is handed to phase_1b by number, and its generation is dropped.
        boxes.push_back(static_cast<std::uint32_t>(ref->getObj()));
      }
    }
  }

  void phase_1b(std::vector<std::uint32_t> boxes) {
    // referenced_ keeps this walk's result so phase_2 can reuse it instead of reading every stream
    // object again.
    referenced_ = boxes_referenced_by_loaded_forms(doc_);
    for (auto n : referenced_) boxes.push_back(n);
    std::sort(boxes.begin(), boxes.end());
    // Sorting and removing duplicates makes each box number read and charged only once.
    boxes.erase(std::unique(boxes.begin(), boxes.end()), boxes.end());
    for (auto number : boxes) {
      if (present(number)) continue;
      auto entry = in_use_entry(number);
      if (!entry || *entry >= data_.size()) continue;
      auto w = window(*entry);
      // The budget is shared with phase 1a, so what 1a spent limits this phase too.
      if (!charge(w.size())) return;
      auto header = object_at(w, number);
      if (!header) continue;
      // The first "[" after the header is taken as the box array.
      const std::size_t open = header->first.find('[', header->second);
      if (open == std::string::npos) continue;
      rewritten_ += saturate_array(header->first, open, patch(), static_cast<std::size_t>(*entry));
    }
  }

 private:
  std::string_view window(std::uint64_t offset) const { return window_at(data_, offsets_, offset); }

  // The bytes of the windows of every in-use entry inside the data, as phase 1a would charge
  // them if none of those objects were present.
  std::size_t windows_total() const {
    std::size_t total = 0;
    for (const auto& [id, e] : xref_) {
      if (e.type == pdf::XrefEntry::Type::InUse && e.offset < data_.size()) total += window(e.offset).size();
      // The caller only asks whether the total passes SCAN_BUDGET, so counting stops as soon as it
      // does. The returned sum can then be partial.
      if (total > SCAN_BUDGET) break;
    }
    return total;
  }

  // Whether the document holds an object of this number (any generation). Only the numbers the
  // repair asks about are read, each once, so an ordinary file is not read object by object
  // beyond its own cross-reference entries.
  bool present(std::uint32_t number) {
    if (const auto known = present_.find(number); known != present_.end()) return known->second;
    bool found = false;
    // Object ids are signed ints, so a larger number cannot be present.
    if (number <= static_cast<std::uint32_t>(INT32_MAX)) {
      // Generation 0 is the lowest, so lower_bound lands on the first entry of this number. Any
      // generation that resolves counts as present.
      auto it = xref_.lower_bound(pdf::ObjectId(static_cast<int>(number), 0));
      for (; it != xref_.end() && it->first.getObj() == static_cast<int>(number) && !found; ++it) {
        doc_.release_objects_in_walk();
        found = doc_.object(it->first).has_value();
      }
    }
    // Both answers are cached, so an absent number is not read again.
    present_.emplace(number, found);
    return found;
  }

  bool charge(std::size_t bytes) {
    scanned_ += bytes;
    // scanned_ only grows, so once a charge fails every later charge fails too.
    return scanned_ <= SCAN_BUDGET;
  }

  std::string& patch() {
    // The whole data is copied on the first rewrite, and later rewrites accumulate in the same
    // copy. saturate keeps lengths, so every offset into it stays valid.
    if (!patched_) patched_.emplace(data_);
    return *patched_;
  }

  std::optional<std::uint64_t> in_use_entry(std::uint32_t number) const {
    // This answers the offset of the first in-use generation of the number, skipping free and
    // compressed entries.
    auto it = xref_.lower_bound(pdf::ObjectId(static_cast<int>(number), 0));
    for (; it != xref_.end() && it->first.getObj() == static_cast<int>(number); ++it) {
      if (it->second.type == pdf::XrefEntry::Type::InUse) return it->second.offset;
    }
    return std::nullopt;
  }

  // A top-level /Subtype whose value is /Form, or a reference to a form subtype.
  bool is_form(std::string_view inner) {
    std::size_t from = 0;
    while (from < inner.size()) {
      // Each pass finds the next top-level /Subtype after the previous one, so a repeated key is
      // tried as well.
      auto key = find_key(inner.substr(from), "/Subtype");
      if (!key) return false;
      const std::size_t k = from + *key;
      const std::size_t value = skip_white(inner, k + 8);
      // "/Form" must be followed by a delimiter or the end, so a name such as "/FormX" does not
      // match.
      if (inner.compare(value, 5, "/Form") == 0 && (value + 5 == inner.size() || is_delimiter(at(inner, value + 5)))) {
        return true;
      }
      if (auto ref = reference_at(inner, value, inner.size())) {
        // An indirect subtype is resolved. subtype_is_form counts an unreadable one as a form.
        if (subtype_is_form(static_cast<std::uint32_t>(ref->getObj()), static_cast<std::uint16_t>(ref->getGen()),
                            doc_)) {
          return true;
        }
      }
      from = k + 1;
    }
    return false;
  }

  pdf::Document& doc_;
  std::string_view data_;
  // This maps an object number to whether present() found it.
  std::map<std::uint32_t, bool> present_;
  std::map<pdf::ObjectId, pdf::XrefEntry> xref_;
  std::vector<std::uint64_t> offsets_;
  std::optional<std::string> patched_;
  std::vector<std::uint32_t> referenced_;
  std::size_t scanned_ = 0;
  std::size_t rewritten_ = 0;
};

// Member spans of a decoded object stream: number → (start, end).
std::optional<std::map<std::uint32_t, std::pair<std::size_t, std::size_t>>> object_stream_members(
    std::string_view decoded, std::size_t first) {
  // The text before /First holds pairs of object number and offset relative to /First. Any token
  // that is not a plain unsigned 32-bit number rejects the whole stream.
  std::vector<std::uint32_t> numbers;
  std::string_view head = decoded.substr(0, first);
  std::size_t i = 0;
  while (true) {
    i = skip_white(head, i);
    if (i >= head.size()) break;
    std::size_t end = i;
    while (end < head.size() && !is_white(at(head, end))) ++end;
    std::string_view token = head.substr(i, end - i);
    std::uint64_t value = 0;
    for (char c : token) {
      if (!is_digit(static_cast<unsigned char>(c))) return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      if (value > UINT32_MAX) return std::nullopt;
    }
    numbers.push_back(static_cast<std::uint32_t>(value));
    i = end;
  }
  std::vector<std::pair<std::uint32_t, std::size_t>> starts;
  // A trailing unpaired number is ignored.
  for (std::size_t k = 0; k + 1 < numbers.size(); k += 2) {
    const std::size_t start = first + numbers[k + 1];
    // A member whose start lies past the decoded data is dropped.
    if (start < decoded.size()) starts.emplace_back(numbers[k], start);
  }
  std::map<std::uint32_t, std::pair<std::size_t, std::size_t>> spans;
  for (const auto& [number, start] : starts) {
    std::size_t end = decoded.size();
    // The end is the first listed start beyond this one. For offsets listed in ascending order,
    // that is the next member.
    for (const auto& [other, other_start] : starts) {
      if (other_start > start) {
        end = other_start;
        break;
      }
    }
    end = std::min(end, start + WINDOW_BYTES);
    // emplace keeps the first span when a number appears twice.
    spans.emplace(number, std::make_pair(start, end));
  }
  return spans;
}

// Boxes inside object streams: patched in the decoded stream and parsed again. `known` is what
// boxes_referenced_by_loaded_forms gave for this document already, when it still holds.
std::size_t phase_2(pdf::Document& doc, std::optional<std::vector<std::uint32_t>> known) {
  // A known result avoids walking every possible stream object again.
  auto missing = known ? std::move(*known) : boxes_referenced_by_loaded_forms(doc);
  if (missing.empty()) return 0;
  const auto xref = doc.xref_entries();
  std::vector<std::uint32_t> containers;
  for (auto box : missing) {
    // Only the generation-0 entry is looked up. A compressed entry names its containing object
    // stream.
    auto it = xref.find(pdf::ObjectId(static_cast<int>(box), 0));
    if (it != xref.end() && it->second.type == pdf::XrefEntry::Type::Compressed) {
      containers.push_back(it->second.stream_number);
    }
  }
  // When no missing box has a compressed entry, every stream whose /Type is /ObjStm is tried
  // instead.
  if (containers.empty()) {
    for (const auto& id : doc.stream_candidate_ids()) {
      doc.release_objects_in_walk();
      auto obj = doc.object(id);
      auto type = obj && obj->isStream() ? doc.dict_get(*obj, "/Type") : std::nullopt;
      if (type && type->isName() && type->getName() == "/ObjStm") {
        containers.push_back(static_cast<std::uint32_t>(id.getObj()));
      }
    }
  }
  std::sort(containers.begin(), containers.end());
  containers.erase(std::unique(containers.begin(), containers.end()), containers.end());

  std::size_t count = 0;
  std::size_t decoded_total = 0;
  std::map<std::uint32_t, pdf::Object> collected;
  for (auto container : containers) {
    auto stream = doc.object(pdf::ObjectId(static_cast<int>(container), 0));
    if (!stream || !stream->isStream()) continue;
    auto decoded = doc.decode_stream(*stream, STREAM_DECODE_LIMIT);
    if (!decoded.ok()) continue;
    decoded_total += decoded.bytes.size();
    // DECODE_BUDGET counts all containers together, and passing it ends the search.
    if (decoded_total > DECODE_BUDGET) break;
    auto first_obj = doc.dict_get(*stream, "/First");
    if (!first_obj || !first_obj->isInteger()) continue;
    const long long first = first_obj->getIntValue();
    // /First must lie within the decoded bytes, since the member offsets are measured from it.
    if (first < 0 || static_cast<unsigned long long>(first) > decoded.bytes.size()) continue;
    auto members = object_stream_members(decoded.bytes, static_cast<std::size_t>(first));
    if (!members) continue;

    // `content` receives the rewrites, while `decoded` stays untouched for masking each member
    // span.
    std::string content = decoded.bytes;
    std::size_t rewritten = 0;
    std::vector<std::uint32_t> boxes_here;
    for (auto box : missing) {
      auto span = members->find(box);
      if (span == members->end()) continue;
      boxes_here.push_back(box);
      const auto [start, end] = span->second;
      const std::string masked = mask_noise(std::string_view(decoded.bytes).substr(start, end - start));
      const std::size_t open = masked.find('[');
      if (open == std::string::npos) continue;
      // Indices in `masked` are relative to the span, so `start` is the base into `content`.
      rewritten += saturate_array(masked, open, content, start);
    }
    if (rewritten == 0) continue;
    std::map<std::uint32_t, pdf::Object> parsed;
    bool all_parsed = true;
    // Every box member of this container must parse again, or none of them is kept and its
    // rewrites are not counted.
    for (auto box : boxes_here) {
      const auto [start, end] = members->at(box);
      auto obj = doc.parse_object(std::string_view(content).substr(start, end - start));
      if (!obj) {
        all_parsed = false;
        break;
      }
      parsed.emplace(box, *obj);
    }
    if (!all_parsed) continue;
    // A box found in several containers keeps the object parsed from the last of them.
    for (auto& [box, obj] : parsed) collected.insert_or_assign(box, obj);
    count += rewritten;
  }
  // Objects are replaced only after every container has been read, each at generation 0.
  for (auto& [box, obj] : collected) doc.replace_object(pdf::ObjectId(static_cast<int>(box), 0), obj);
  return count;
}

}  // namespace

std::vector<Numeral> overlong_numerals(std::string_view text) {
  std::vector<Numeral> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = at(text, i);
    // A numeral starts only at the beginning or after a delimiter. This way digits inside a name
    // such as "/F123" are never taken.
    const bool can_start = (i == 0 || is_delimiter(at(text, i - 1))) && (c == '+' || c == '-' || is_digit(c));
    if (!can_start) {
      ++i;
      continue;
    }
    std::size_t j = i + (c == '+' || c == '-' ? 1 : 0);
    const std::size_t digits_at = j;
    j = skip_digits(text, j);
    const std::size_t digits_end = j;
    bool real = false;
    // A "." makes the numeral a real, which is never reported.
    if (j < text.size() && text[j] == '.') {
      real = true;
      j = skip_digits(text, j + 1);
    }
    // A sign with no digits, or a token running into a non-delimiter such as "12abc", is stepped
    // over one byte at a time.
    if (j == digits_at || (j < text.size() && !is_delimiter(at(text, j)))) {
      ++i;
      continue;
    }
    // "N G R": a reference, skipped whole.
    std::size_t k = j;
    // A reference "N G R" is skipped whole, even when N is over-long.
    if (k < text.size() && is_white(at(text, k))) {
      k = skip_white(text, k);
      const std::size_t gen_end = skip_digits(text, k);
      if (gen_end > k) {
        const std::size_t r = skip_white(text, gen_end);
        if (r < text.size() && text[r] == 'R' && (r + 1 == text.size() || is_delimiter(at(text, r + 1)))) {
          i = r + 1;
          continue;
        }
      }
    }
    const std::string_view digits = text.substr(digits_at, digits_end - digits_at);
    // In the array interior "0 0 99999999999999999999 612", the twenty nines exceed 19 digits and
    // give Numeral{4, 20, false}.
    if (!digits.empty() && !real && out_of_range(digits, c == '-')) out.push_back(Numeral{i, j - i, c == '-'});
    i = j;
  }
  return out;
}

void saturate(std::string& buffer, std::size_t index, std::size_t length, bool negative) {
  const std::string_view replacement = negative ? "-1000000" : "1000000";
  // A numeral shorter than the replacement, or one lying outside the buffer, is left alone.
  if (length < replacement.size() || index > buffer.size() || buffer.size() - index < length) return;
  buffer.replace(index, replacement.size(), replacement);
  // For a 20-byte positive numeral, this writes "1000000" followed by 13 spaces, so the buffer
  // length never changes.
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(index + replacement.size()),
            buffer.begin() + static_cast<std::ptrdiff_t>(index + length), ' ');
}

std::string mask_noise(std::string_view bytes) {
  std::string out(bytes);
  std::size_t i = 0;
  while (i < out.size()) {
    const char c = out[i];
    // A comment is blanked up to its line end, and the line break is kept.
    if (c == '%') {
      while (i < out.size() && out[i] != '\r' && out[i] != '\n') out[i++] = ' ';
    } else if (c == '(') {
      // Nested parentheses are counted, and a backslash also blanks the byte after it, so an
      // escaped "\)" does not close the string. An unterminated string is blanked to the end.
      int depth = 0;
      while (i < out.size()) {
        const char b = out[i];
        out[i++] = ' ';
        if (b == '\\') {
          if (i < out.size()) out[i++] = ' ';
        } else if (b == '(') {
          ++depth;
        } else if (b == ')' && --depth == 0) {
          break;
        }
      }
    } else if (c == '<' && i + 1 < out.size() && out[i + 1] == '<') {
      i += 2;
    } else if (c == '>' && i + 1 < out.size() && out[i + 1] == '>') {
      i += 2;
    } else if (c == '<') {
      // A single "<" opens a hex string, which is blanked through its ">". Every step overwrites
      // bytes and never removes them, so the output has the input's length.
      while (i < out.size()) {
        const char b = out[i];
        out[i++] = ' ';
        if (b == '>') break;
      }
    } else {
      ++i;
    }
  }
  return out;
}

std::optional<std::pair<std::string, std::size_t>> object_at(std::string_view window, std::uint32_t number) {
  std::size_t i = skip_white(window, 0);
  const std::string expected = std::to_string(number);
  // The number must match exactly. The whitespace required after it rejects "123 0 obj" when 12 is
  // asked for.
  if (window.compare(i, expected.size(), expected) != 0) return std::nullopt;
  i += expected.size();
  std::size_t j = skip_white(window, i);
  if (j == i) return std::nullopt;
  i = skip_digits(window, j);
  if (i == j) return std::nullopt;
  i = skip_white(window, i);
  // Any generation digits are accepted, and the returned index points just behind "obj".
  if (window.compare(i, 3, "obj") != 0) return std::nullopt;
  return std::make_pair(mask_noise(window), i + 3);
}

std::optional<std::size_t> find_key(std::string_view masked, std::string_view key) {
  // depth counts dictionary and array nesting alike. A ">>" or "]" with nothing open is clamped at
  // 0, so text that starts inside a container still works.
  int depth = 0;
  for (std::size_t i = 0; i < masked.size();) {
    if (masked.compare(i, 2, "<<") == 0) {
      ++depth;
      i += 2;
    } else if (masked.compare(i, 2, ">>") == 0) {
      depth = std::max(0, depth - 1);
      i += 2;
    } else if (masked[i] == '[') {
      ++depth;
      ++i;
    } else if (masked[i] == ']') {
      depth = std::max(0, depth - 1);
      ++i;
    } else if (masked[i] == '/' && depth == 0 && masked.compare(i, key.size(), key) == 0 &&
               (i + key.size() == masked.size() || is_delimiter(at(masked, i + key.size())))) {
      return i;
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

std::optional<pdf::ObjectId> reference_at(std::string_view bytes, std::size_t begin, std::size_t end) {
  std::string_view d = bytes.substr(0, std::min(end, bytes.size()));
  auto number = xref_repair::parse_uint(d, begin);
  if (!number || number->value > UINT32_MAX) return std::nullopt;
  std::size_t i = skip_white(d, number->end);
  // Whitespace is required between the number and the generation.
  if (i == number->end) return std::nullopt;
  auto gen = xref_repair::parse_uint(d, i);
  if (!gen || gen->value > UINT16_MAX) return std::nullopt;
  i = skip_white(d, gen->end);
  // "R" must be followed by the end or a delimiter.
  if (i >= d.size() || d[i] != 'R' || (i + 1 < d.size() && !is_delimiter(at(d, i + 1)))) return std::nullopt;
  // QPDF object ids are signed ints; larger numbers name no object it can hold.
  if (number->value > static_cast<std::uint64_t>(INT32_MAX)) return std::nullopt;
  return pdf::ObjectId(static_cast<int>(number->value), static_cast<int>(gen->value));
}

bool subtype_is_form(std::uint32_t number, std::uint16_t generation, pdf::Document& document) {
  // A subtype that cannot be an object id, or that fails to load, counts as a form, so such a
  // dictionary is still repaired.
  if (number > static_cast<std::uint32_t>(INT32_MAX)) return true;
  auto obj = document.object(pdf::ObjectId(static_cast<int>(number), generation));
  if (!obj) return true;
  // Any exception other than bad_alloc while reading the name counts as not a form.
  try {
    return obj->isName() && obj->getName() == "/Form";
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<pdf::ObjectId> possible_stream_ids(pdf::Document& document) {
  const auto xref = document.xref_entries();
  const auto offsets = in_use_offsets(xref);
  const std::string_view data = document.bytes();
  std::vector<pdf::ObjectId> ids;
  for (const auto& [id, e] : xref) {
    // Negative ids are skipped, and the map order keeps the result ascending.
    if (e.type != pdf::XrefEntry::Type::InUse || id.getObj() < 0) continue;
    // An entry whose offset lies past the data cannot be inspected, so it is kept.
    if (e.offset < data.size() && !may_be_stream(window_at(data, offsets, e.offset), static_cast<std::uint32_t>(id.getObj())))
      continue;
    ids.push_back(id);
  }
  return ids;
}

std::vector<std::uint32_t> boxes_referenced_by_loaded_forms(pdf::Document& document) {
  std::vector<std::uint32_t> out;
  for (const auto& id : possible_stream_ids(document)) {
    document.release_objects_in_walk();
    // An object whose reading throws is skipped, but bad_alloc is rethrown.
    try {
      auto obj = document.object(id);
      if (!obj || !obj->isStream()) continue;
      auto dict = obj->getDict();
      auto subtype = dict.getKey("/Subtype");
      bool form = false;
      if (subtype.isIndirect()) {
        form = subtype_is_form(static_cast<std::uint32_t>(subtype.getObjectID()),
                               static_cast<std::uint16_t>(subtype.getGeneration()), document);
      } else {
        form = subtype.isName() && subtype.getName() == "/Form";
      }
      if (!form) continue;
      auto box = dict.getKey("/BBox");
      // Inline boxes are phase 1a's work; only indirect boxes can be missing objects.
      if (!box.isIndirect()) continue;
      const int number = box.getObjectID();
      // A box is missing when no generation-0 object of its number loads.
      if (number > 0 && !document.object(pdf::ObjectId(number, 0))) out.push_back(static_cast<std::uint32_t>(number));
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Repaired reload_after_saturating_bbox_numerals(pdf::Document document, const std::optional<std::string>& password,
                                               const pdf::LoadSettings& settings) {
  std::size_t count = 0;
  std::optional<std::vector<std::uint32_t>> known;
  {
    // The scope bounds the Repair, which holds a reference to `document` and a view of its bytes.
    Repair repair(document);
    std::vector<std::uint32_t> boxes;
    repair.phase_1a(boxes);
    repair.phase_1b(std::move(boxes));
    bool reread = false;
    if (repair.rewritten() > 0 && repair.patched()) {
      const std::size_t before = document.object_ids().size();
      auto reloaded = load_document_bytes(*repair.patched(), password, settings);
      // The reload is kept only if it yields more objects. Otherwise the original stays and no
      // phase-1 rewrite is counted.
      if (reloaded && reloaded->object_ids().size() > before) {
        count = repair.rewritten();
        document = std::move(*reloaded);
        reread = true;
      }
    }
    // The same document read since without edits and on the same table: the walk over its
    // forms would find the same boxes again (it is a read of every stream object).
    if (!reread && document.unchanged_since_load()) known = repair.referenced();
  }
  // phase_2 runs in every case, on whichever document was kept.
  count += phase_2(document, std::move(known));
  return Repaired{std::move(document), count};
}

}  // namespace leafmill::overlong_numerals
