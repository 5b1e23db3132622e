// Loading PDF bytes: one plain attempt, then cheap byte-level repairs; decryption with the
// caller's and the empty password; the repairs every loaded document gets.
#include <cmath>

#include "leafmill/lib.hpp"
#include "leafmill/structure_tree.hpp"
#include "objects/loading_constants.hpp"
#include "text/overlong_numerals.hpp"
#include "objects/xref_repair.hpp"

#include <qpdf/QPDFObjectHandle.hh>

namespace leafmill {

namespace {

using xref_repair::is_digit;
using xref_repair::is_white;

std::expected<pdf::Document, pdf::ReaderError> load_once(std::string data, const std::optional<std::string>& password,
                                                         const pdf::LoadSettings& settings) {
  // Takes ownership of data, so callers that need the bytes again must pass a copy.
  return pdf::Document::load(std::move(data), password, settings);
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Digits at `i`: the index behind them (== i when none).
std::size_t skip_digits(std::string_view d, std::size_t i) {
  while (i < d.size() && is_digit(static_cast<unsigned char>(d[i]))) ++i;
  return i;
}

std::size_t skip_white(std::string_view d, std::size_t i) {
  while (i < d.size() && is_white(static_cast<unsigned char>(d[i]))) ++i;
  return i;
}

// "xref" at `pos` heads a classic table: white space, digits, white space, digits, then
// white space or the end.
bool is_xref_header(std::string_view d, std::size_t pos) {
  // "xref" must start a token: it needs white space before it or the start of the data. This
  // rejects the "xref" inside "startxref", where 't' comes before it.
  if (pos > 0 && !is_white(static_cast<unsigned char>(d[pos - 1]))) return false;
  // Skips the four keyword letters. Example: "xref\n0 6\n" passes white space, "0", white space,
  // "6", then ends on white space.
  std::size_t i = pos + 4;
  std::size_t j = skip_white(d, i);
  if (j == i) return false;
  i = skip_digits(d, j);
  if (i == j) return false;
  j = skip_white(d, i);
  if (j == i) return false;
  i = skip_digits(d, j);
  if (i == j) return false;
  return i == d.size() || is_white(static_cast<unsigned char>(d[i]));
}

}  // namespace

bool is_encryption_error(const pdf::ReaderError& error) {
  using K = pdf::ReaderErrorKind;
  switch (error.kind) {
    case K::AlreadyEncrypted:
    case K::DecryptionError:
    case K::InvalidPassword:
    case K::UnsupportedSecurityHandler:
      return true;
    case K::UnimplementedFeature:
      // UnimplementedFeature counts as an encryption failure only when its message mentions
      // "encrypted".
      return error.message.find("encrypted") != std::string::npos;
    default:
      return false;
  }
}

std::expected<pdf::Document, pdf::ReaderError> decrypt_document_bytes(std::string data,
                                                                      const std::optional<std::string>& password,
                                                                      const pdf::LoadSettings& settings) {
  // Tries the caller's password first, then the empty one. When both fail, the first error is
  // returned, since it reflects the caller's password.
  const std::string used = password.value_or("");
  // The bytes are copied while a second attempt may still need them, and moved only when the
  // password is empty and no second attempt follows.
  auto first = load_once(used.empty() ? std::move(data) : data, used, settings);
  if (first || used.empty()) return first;
  auto second = load_once(std::move(data), std::string(), settings);
  if (second) return second;
  return first;
}

namespace {

// A plain load of an encrypted file is the empty-password attempt; with a caller's password
// the document is read again through the password attempts when that load failed on the
// encryption or opened an encrypted file.
template <class Attempts>
std::expected<pdf::Document, pdf::ReaderError> with_password_attempts(std::expected<pdf::Document, pdf::ReaderError> doc,
                                                                      bool has_password, Attempts attempts) {
  if (!has_password) return doc;
  // A failed plain load is retried with the password only when it failed on encryption. Any other
  // error is returned as is.
  if (!doc) return is_encryption_error(doc.error()) ? attempts() : std::move(doc);
  // The plain load used no password, so an encrypted file that opened is read again with the
  // caller's password.
  if (doc->trailer().hasKey("/Encrypt")) return attempts();
  return doc;
}

}  // namespace

std::expected<pdf::Document, pdf::ReaderError> load_document_bytes(std::string data,
                                                                   const std::optional<std::string>& password,
                                                                   const pdf::LoadSettings& settings) {
  // QPDF opens with the empty user password when it is given none, so a plain load of an
  // encrypted file is already the empty-password attempt: only a caller's password needs
  // the password attempts.
  const bool has_password = password && !password->empty();
  // With a password, data is copied here so that the lambda can still move the original into
  // decrypt_document_bytes.
  auto doc = load_once(has_password ? data : std::move(data), std::nullopt, settings);
  return with_password_attempts(std::move(doc), has_password,
                                [&] { return decrypt_document_bytes(std::move(data), password, settings); });
}

void add_repair_candidate(std::vector<std::string>& candidates, std::optional<std::string> candidate,
                          std::string_view original) {
  // Skips absent candidates, candidates equal to the input, and candidates already in the list.
  // The linear scan keeps the first copy in order.
  if (!candidate || *candidate == original) return;
  for (const auto& c : candidates) {
    if (c == *candidate) return;
  }
  candidates.push_back(std::move(*candidate));
}

// Returns nullopt when "%%EOF" already appears in the last EOF_MARKER_TAIL bytes. Otherwise
// trailing white space is trimmed, and text ending in "%%EO" gets "F\n". Example: "...%%EO \r\n"
// becomes "...%%EOF\n".
std::optional<std::string> eof_completion_candidate(std::string_view data) {
  const std::size_t tail = std::min(data.size(), constants::EOF_MARKER_TAIL);
  if (data.substr(data.size() - tail).find("%%EOF") != std::string_view::npos) return std::nullopt;
  std::string_view rest = data;
  while (!rest.empty() && is_white(static_cast<unsigned char>(rest.back()))) rest.remove_suffix(1);
  if (!ends_with(rest, "%%EO")) return std::nullopt;
  std::string out(rest);
  out += "F\n";
  return out;
}

// Searches backward for the last "xref" that heads a classic table, and appends a startxref
// pointing at its offset. For example, a table at offset 1234 adds "startxref\n1234\n%%EOF\n".
// Each rfind starts one byte before the previous match, and the loop ends once a match at offset 0
// fails.
std::optional<std::string> appended_startxref_candidate(std::string_view data) {
  std::size_t pos = data.size();
  while (pos > 0) {
    pos = data.rfind("xref", pos - 1);
    if (pos == std::string_view::npos) return std::nullopt;
    if (is_xref_header(data, pos)) {
      std::string out(data);
      // Ensures the appended startxref begins on its own line.
      if (out.empty() || out.back() != '\n') out.push_back('\n');
      out += "startxref\n" + std::to_string(pos) + "\n%%EOF\n";
      return out;
    }
  }
  return std::nullopt;
}

// Runs only when "/StructTreeRoot" occurs. Each "/S " followed by a listed role name written
// without a slash gets one inserted, so "/S N>" becomes "/S /N>" for a listed name N.
std::optional<std::string> repair_slashless_struct_types(std::string_view data) {
  if (data.find("/StructTreeRoot") == std::string_view::npos) return std::nullopt;
  std::string out;
  std::size_t copied = 0;
  std::size_t pos = 0;
  while ((pos = data.find("/S ", pos)) != std::string_view::npos) {
    const std::size_t name_at = pos + 3;
    pos = name_at;
    // Already a name, or nothing follows: move on to the next "/S ".
    if (name_at >= data.size() || data[name_at] == '/') continue;
    for (std::string_view name : structure_tree::STANDARD_ROLE_NAMES) {
      if (data.compare(name_at, name.size(), name) != 0) continue;
      const std::size_t behind = name_at + name.size();
      // The name must end at a delimiter, so a longer word that merely starts with a role name is
      // left alone.
      const bool ends = behind == data.size() || data[behind] == '\n' || data[behind] == '\r' ||
                        data[behind] == ' ' || data[behind] == '/' || data[behind] == '>';
      if (!ends) continue;
      // copied marks how much of data is already in out. Everything up to the name is copied, then
      // the '/' is inserted before it.
      out.append(data.substr(copied, name_at - copied));
      out.push_back('/');
      copied = name_at;
      pos = behind;
      break;
    }
  }
  // Any insertion sets copied to at least 3 (the name follows "/S "), so 0 means nothing was
  // changed.
  if (copied == 0) return std::nullopt;
  out.append(data.substr(copied));
  return out;
}

// Each candidate is built from the same input rather than from the previous repair.
// load_with_repairs tries them in this order: EOF completion, appended startxref, rebuilt table.
std::vector<std::string> repair_candidates(std::string_view data) {
  std::vector<std::string> candidates;
  add_repair_candidate(candidates, eof_completion_candidate(data), data);
  add_repair_candidate(candidates, appended_startxref_candidate(data), data);
  add_repair_candidate(candidates, xref_repair::rebuild_classic_xref(data), data);
  return candidates;
}

// The first pass collects form XObjects whose /BBox holds four finite numbers with zero width or
// height. The second pass replaces each box with [-W -W W W], where W is WIDE_FORM_BOX. Returns
// the number of replacements that dict_replace reported as made.
std::size_t widen_degenerate_form_bboxes(pdf::Document& document) {
  std::vector<pdf::ObjectId> forms;
  for (const auto& id : overlong_numerals::possible_stream_ids(document)) {
    document.release_objects_in_walk();
    try {
      auto obj = document.object(id);
      if (!obj || !obj->isStream()) continue;
      auto dict = obj->getDict();
      auto subtype = dict.getKey("/Subtype");
      if (!subtype.isName() || subtype.getName() != "/Form") continue;
      auto box = dict.getKey("/BBox");
      if (!box.isArray() || box.getArrayNItems() != 4) continue;
      double v[4];
      bool numeric = true;
      for (int i = 0; i < 4 && numeric; ++i) {
        auto item = box.getArrayItem(i);
        if (item.isInteger()) {
          v[i] = static_cast<double>(item.getIntValue());
        } else if (item.isReal()) {
          v[i] = item.getNumericValue();
          // A real that is NaN or infinite disqualifies the box.
          numeric = std::isfinite(v[i]);
        } else {
          numeric = false;
        }
      }
      // Example: [0 0 0 10] has v[0] == v[2], a zero width, so the form is collected.
      if (numeric && (v[0] == v[2] || v[1] == v[3])) forms.push_back(id);
    } catch (const std::bad_alloc&) {
      // Allocation failure propagates; any other exception skips just that object.
      throw;
    } catch (const std::exception&) {
    }
  }
  const auto wide = static_cast<long long>(constants::WIDE_FORM_BOX);
  std::size_t widened = 0;
  for (const auto& id : forms) {
    auto form = document.object(id);
    if (!form) continue;
    auto box = QPDFObjectHandle::newArray();
    for (long long v : {-wide, -wide, wide, wide}) box.appendItem(QPDFObjectHandle::newInteger(v));
    if (document.dict_replace(*form, "/BBox", box)) ++widened;
  }
  return widened;
}

std::expected<LoadedDocument, PdfError> finish_loaded_document(pdf::Document document, std::size_t saturated_numerals) {
  const auto page_count = static_cast<std::uint32_t>(document.pages_reading_lightly().size());
  // A document without pages fails with a parse error even though the bytes loaded.
  if (page_count == 0) return std::unexpected(PdfError::parse(std::string(constants::NO_READABLE_PAGES)));
  const std::size_t widened = widen_degenerate_form_bboxes(document);
  return LoadedDocument{std::move(document), page_count, widened, saturated_numerals};
}

namespace {

// load_document_bytes over bytes that outlive the document: the plain attempt reads them in
// place; only the password attempts take a copy.
std::expected<pdf::Document, pdf::ReaderError> load_document_in_place(std::string_view data,
                                                                      const std::optional<std::string>& password,
                                                                      const pdf::LoadSettings& settings) {
  const bool has_password = password && !password->empty();
  // The borrowed plain load reads data in place. The password attempts take ownership, so they get
  // a copy.
  return with_password_attempts(pdf::Document::load_borrowed(data, std::nullopt, settings), has_password,
                                [&] { return decrypt_document_bytes(std::string(data), password, settings); });
}

std::expected<LoadedDocument, PdfError> load_with_repairs(std::string_view input,
                                                          const std::optional<std::string>& password,
                                                          const pdf::LoadSettings& settings, bool in_place) {
  std::string_view cut = input;
  // Bytes before the PDF header are dropped, so every later offset is counted from the header.
  if (auto header = pdf_header_offset(input); header && *header > 0) cut.remove_prefix(*header);
  const auto struct_repair = repair_slashless_struct_types(cut);
  const std::string_view data = struct_repair ? std::string_view(*struct_repair) : cut;

  // A struct-type repair lives in a local string that ends with this call, so the borrowed load is
  // used only when no repair was made.
  auto loaded = in_place && !struct_repair ? load_document_in_place(data, password, settings)
                                           : load_document_bytes(std::string(data), password, settings);
  if (!loaded) {
    // Kept so that the original failure is reported when no candidate loads.
    const pdf::ReaderError first_error = loaded.error();
    const bool encrypted = is_encryption_error(first_error);
    for (auto& candidate : repair_candidates(data)) {
      auto attempt = load_document_bytes(std::move(candidate), password, settings);
      if (attempt) {
        // A rebuilt cross-reference table may "load" an encrypted file as a trailer without
        // /Root or /Encrypt: such a copy has no pages and must not hide the password error.
        if (encrypted && attempt->pages().empty()) continue;
        loaded = std::move(attempt);
        break;
      }
      // A candidate that fails on encryption ends the search at once with that candidate's error.
      if (is_encryption_error(attempt.error())) return std::unexpected(pdf_error_from_reader(attempt.error()));
    }
    if (!loaded) return std::unexpected(pdf_error_from_reader(first_error));
  }
  // Every loaded document then goes through the bbox numeral reload, and its count is passed on
  // with the widened-form count.
  auto repaired = overlong_numerals::reload_after_saturating_bbox_numerals(std::move(*loaded), password, settings);
  return finish_loaded_document(std::move(repaired.document), repaired.count);
}

}  // namespace

std::expected<LoadedDocument, PdfError> load_document_from_mem_with_repairs(std::string_view input,
                                                                            const std::optional<std::string>& password,
                                                                            const pdf::LoadSettings& settings) {
  // Copies the bytes, so the input need not outlive the result.
  return load_with_repairs(input, password, settings, false);
}

std::expected<LoadedDocument, PdfError> load_document_over_caller_bytes(std::string_view input,
                                                                        const std::optional<std::string>& password,
                                                                        const pdf::LoadSettings& settings) {
  // Reads the input in place when it can, so the caller's bytes must outlive the returned
  // document.
  return load_with_repairs(input, password, settings, true);
}

}  // namespace leafmill
