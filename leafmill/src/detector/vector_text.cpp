// The vector-text walk: decodes the strings a page and the forms it draws show, with the fonts
// they select, to tell text drawn as outlines from real text among many path operators.
#include <algorithm>
#include <deque>
#include <set>
#include <unordered_set>

#include "detector/content_resources.hpp"
#include "detector/page_analysis.hpp"
#include "extractor/content_decode.hpp"
#include "leafmill/text_quality.hpp"
#include "objects/loading_constants.hpp"
#include "objects/objects.hpp"
#include "text/text.hpp"

namespace leafmill::detector {

using content_resources::guarded;
namespace cd = extractor::content_decode;

namespace {

// One content stream to walk: a form, or the page itself when there is no form. It carries the
// resource dictionaries with the innermost first, and the font that was current when the form was
// drawn, so text in a form starts with its caller's font.
struct Invocation {
  std::optional<pdf::ObjectId> form;  // none: the page's own content
  ResourceList resources;
  SharedFontDecoder font;
};

// State shared by every stream of one page walk: bytes_left and operations_left are spent across
// all the streams together, not reset for each one.
struct Walk {
  Walk(pdf::Document& d, AnalysisContext& c, WorkBudget& b) : doc(d), context(c), budget(b) {}
  pdf::Document& doc;
  AnalysisContext& context;
  WorkBudget& budget;
  std::uint64_t bytes_left = 0;
  std::size_t operations_left = VECTOR_WALK_MAX_OPERATIONS;
  // Each form id is queued at most once, so a form drawn twice, or one that draws itself, is
  // walked once.
  std::set<pdf::ObjectId> visited_forms;
  std::deque<Invocation> queue;
  // distinct holds each alphanumeric code point seen; total counts every occurrence, so "aab" adds
  // 3 to total and 2 to distinct.
  std::unordered_set<char32_t> distinct;
  std::uint64_t total = 0;
  bool found = false;

  // The category entry resolved to a dictionary; none when the key is absent or does not resolve
  // to one.
  std::optional<pdf::Object> category(const pdf::Object& resources, std::string_view key) {
    auto entry = objects::get(resources, key);
    if (!entry) return std::nullopt;
    return objects::resolved_dict(doc, *entry);
  }

  // The decoder of the font named `name`: the first dictionary of the list holding it decides.
  SharedFontDecoder select_font(const ResourceList& resources, const std::string& name) {
    for (const auto& dict : resources) {
      auto fonts = category(dict, "Font");
      if (!fonts) continue;
      auto entry = objects::get(*fonts, name);
      if (!entry) continue;
      // Only an indirect font has an id to cache its decoder under; a direct font dictionary gets
      // a new decoder on every Tf.
      const bool indirect = objects::is_indirect(*entry);
      auto font = objects::resolved_dict(doc, *entry);
      if (!font) continue;
      if (!indirect) return font_decoder(doc, *font);
      const auto id = *objects::object_id(*entry);
      if (auto it = context.decoders.find(id); it != context.decoders.end()) return it->second;
      auto decoder = font_decoder(doc, *font);
      context.decoders.emplace(id, decoder);
      return decoder;
    }
    return nullptr;
  }

  std::optional<pdf::ObjectId> find_form(const ResourceList& resources, const std::string& name) {
    for (const auto& dict : resources) {
      auto xobjects = category(dict, "XObject");
      if (!xobjects) continue;
      auto entry = objects::get(*xobjects, name);
      // A form needs an id for visited_forms, so a direct entry is passed over and the next
      // dictionary is searched.
      if (!entry || !objects::is_indirect(*entry)) continue;
      const auto id = *objects::object_id(*entry);
      // The stream check runs under guarded, with false as its fallback result.
      const bool is_form = guarded(false, [&] {
        auto obj = doc.object(id);
        return obj && obj->isStream() && objects::direct_name(obj->getDict(), "Subtype") == "Form";
      });
      if (is_form) return id;
    }
    return std::nullopt;
  }

  void show(const SharedFontDecoder& font, const std::string& bytes) {
    // found is set by any non-empty string in a mapped Type0 font, even one that then fails to
    // decode.
    if (const auto* mapped = std::get_if<FontDecoder::Mapped>(&font->value); mapped && mapped->is_type0 && !bytes.empty())
      found = true;
    auto decoded = decode_shown_string(*font, bytes);
    if (!decoded) return;
    std::size_t at = 0;
    while (at < decoded->size()) {
      std::size_t len = 0;
      // decode_one reads one code point at `at` and puts its byte length in len, which moves the
      // cursor on.
      const char32_t c = text::decode_one(std::string_view(*decoded).substr(at), len);
      at += len;
      if (text_quality::is_alphanumeric(c)) {
        ++total;
        distinct.insert(c);
      }
    }
  }

  // False when the walk has to end.
  bool run(Invocation inv, std::string page_bytes) {
    // Loads the stream (for a form) or takes the page bytes, parses it within the operation
    // budget, and follows text state while queueing the forms it draws.
    std::string data;
    if (inv.form) {
      auto stream = guarded(std::optional<pdf::Object>(), [&]() -> std::optional<pdf::Object> {
        auto obj = doc.object(*inv.form);
        if (!obj) return std::nullopt;
        return objects::resolved_stream(doc, *obj);
      });
      // A form that cannot be loaded is skipped and the walk goes on.
      if (!stream) return true;
      // Putting the form's own resources first lets them shadow its callers' in select_font and
      // find_form.
      if (auto own = content_resources::stream_resources(doc, *stream)) inv.resources.insert(inv.resources.begin(), *own);
      // With 5000 walk bytes left and 2000 left in the budget, the limit is 2000.
      const std::uint64_t limit = std::min(bytes_left, budget.left());
      auto decoded = doc.decode_stream(*stream, static_cast<std::size_t>(limit));
      budget.charge(decoded.bytes.size());
      // Going over the limit ends the whole walk, not just this form.
      if (decoded.status == pdf::DecodeResult::Status::LimitExceeded) return false;
      if (decoded.ok()) {
        data = std::move(decoded.bytes);
      } else {
        // When decoding fails in another way, the raw bytes are used instead; raw bytes over the
        // limit end the walk too.
        auto raw = doc.raw_stream(*stream);
        if (!raw) return true;
        if (raw->size() > limit) return false;
        data = std::move(*raw);
        budget.charge(data.size());
      }
      // Clamped so bytes_left reaches zero and does not wrap.
      bytes_left -= std::min<std::uint64_t>(bytes_left, data.size());
    } else {
      data = std::move(page_bytes);
    }
    // A parse error skips just this stream (returns true); too many operations for the bound ends
    // the walk (returns false).
    auto ops = cd::decode_content_bounded(data, operations_left);
    if (!ops) return true;
    if (!*ops) return false;
    operations_left -= std::min(operations_left, (*ops)->size());
    SharedFontDecoder current = inv.font;
    // Fonts saved by q and restored by Q; a Q with nothing saved is ignored.
    std::vector<SharedFontDecoder> saved;
    for (const auto& op : **ops) {
      if (op.op == "q") {
        saved.push_back(current);
      } else if (op.op == "Q") {
        if (!saved.empty()) {
          current = std::move(saved.back());
          saved.pop_back();
        }
      } else if (op.op == "Tf") {
        const cd::Name* name = op.operands.empty() ? nullptr : op.operands.front().get<cd::Name>();
        // A Tf whose font cannot be found clears the current font, so shows are skipped until the
        // next Tf that resolves.
        current = name ? select_font(inv.resources, name->bytes) : nullptr;
      } else if (op.op == "Do") {
        if (visited_forms.size() >= VECTOR_WALK_MAX_FORMS || op.operands.empty()) continue;
        const auto* name = op.operands.front().get<cd::Name>();
        if (!name) continue;
        // The form is walked after this stream ends, with this stream's resources and the font
        // current at the Do.
        if (auto id = find_form(inv.resources, name->bytes); id && visited_forms.insert(*id).second)
          queue.push_back(Invocation{*id, inv.resources, current});
      } else if (op.op == "Tj" || op.op == "'" || op.op == "\"") {
        if (!current || op.operands.empty()) continue;
        // For ' and " the string is the last operand, after the two spacing numbers of ".
        if (const auto* s = op.operands.back().get<cd::String>()) show(current, s->bytes);
      } else if (op.op == "TJ") {
        if (!current || op.operands.empty()) continue;
        // Only string members of the TJ array are shown; number members are passed over.
        if (const auto* array = op.operands.front().get<cd::Array>()) {
          for (const auto& element : *array)
            if (const auto* s = element.get<cd::String>()) show(current, s->bytes);
        }
      }
    }
    return true;
  }
};

}  // namespace

// True when the page cannot be read, when no mapped Type0 font showed text, or when the text
// counts are small next to path_operators; false otherwise.
bool decoded_text_counts_within(pdf::Document& doc, pdf::ObjectId page, std::uint32_t path_operators,
                                AnalysisContext& context, WorkBudget& budget) {
  const ResourceList resources = doc.page_resource_dicts(page);
  // With the budget already spent, the page is not read and counts as within.
  if (budget.spent()) return true;
  auto content = doc.page_content(page, constants::CONTENT_DECODE_CAP);
  budget.charge(content.bytes.size());
  // A stream that cannot be read leaves the page unreadable.
  if (content.failed_streams != 0 || content.limit_exceeded) return true;
  Walk walk(doc, context, budget);
  // The page bytes are taken out of the walk's byte budget, clamped at zero.
  walk.bytes_left = VECTOR_WALK_BYTE_BUDGET - std::min<std::uint64_t>(VECTOR_WALK_BYTE_BUDGET, content.bytes.size());
  bool going = walk.run(Invocation{std::nullopt, resources, nullptr}, std::move(content.bytes));
  // Streams run breadth-first; once one returns false the queue is dropped, and the counts
  // gathered so far still decide.
  while (going && !walk.queue.empty()) {
    Invocation next = std::move(walk.queue.front());
    walk.queue.pop_front();
    going = walk.run(std::move(next), {});
  }
  if (!walk.found) return true;
  // Fewer than 30 distinct characters is within; otherwise with 50000 path operators, 400
  // characters give 40000 < 50000, within, while 500 give 50000, not within.
  return walk.distinct.size() < 30 || walk.total * 100 < path_operators;
}

// Runs with a fresh context and a full ANALYSIS_WORK_BUDGET, so no font decoders are shared with
// other calls.
bool decoded_text_counts_within(pdf::Document& doc, pdf::ObjectId page, std::uint32_t path_operators) {
  AnalysisContext context;
  WorkBudget budget(ANALYSIS_WORK_BUDGET);
  return decoded_text_counts_within(doc, page, path_operators, context, budget);
}

}  // namespace leafmill::detector
