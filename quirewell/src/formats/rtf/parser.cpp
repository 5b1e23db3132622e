/*
 * Turns the lexer's token stream into blocks, inlines, notes and assets. In run(), a group start
 * pushes a copy of state_ onto stack_ and a group end restores it. Bytes gather in pending_ until
 * a control word or brace flushes them; they are then decoded with the current font's encoding and
 * routed by state_.dest. Control words go to math, table and destination handling before
 * formatting and paragraph words. Fields, notes, bookmarks, pictures and math live in dest_ with
 * their opening depth, so close_destinations can turn their content into inlines when their group
 * ends.
 */
#include "formats/rtf/parser.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "formats/rtf/constants.hpp"
#include "quirewell/limits.hpp"
#include "quirewell/shared/fields.hpp"
#include "quirewell/shared/text.hpp"
#include "text/hex.hpp"
#include "text/text.hpp"

namespace quirewell::formats::rtf {

namespace {

std::string trimmed(std::string_view value) { return std::string(::text::trim(value)); }

namespace lx = lexer;
using model::inline_::Inline;

// Destinations whose content never reaches the text.
constexpr std::string_view SKIPPED_DESTINATIONS[] = {
    "fonttbl",   "colortbl",   "stylesheet", "info",     "object",        "header",    "footer",
    "headerl",   "headerr",    "headerf",    "footerl",  "footerr",       "footerf",   "ftnsep",
    "ftnsepc",   "aftnsep",    "aftnsepc",   "xmlnstbl", "themedata",     "colorschememapping",
    "datastore", "latentstyles", "listtable", "listoverridetable", "rsidtbl", "generator", "filetbl",
    "revtbl",    "datafield",  "bkmkend",    "annotation", "atnid",       "atnauthor", "template",
    "defchp",    "defpap",     "panose",     "falt",     "objdata",       "blipuid",   "nonshppict",
    "wgrffmtfilter", "pgdsctbl", "docvar",   "sp",       "sn",            "sv",        "shpinst",
    "background", "userprops", "operator",   "author",   "title",         "subject",   "keywords",
    "doccomm",   "creatim",    "revtim",     "printim",
};
static_assert(std::size(SKIPPED_DESTINATIONS) == 59);

// A missing or nonzero parameter turns the property on, so \b and \b1 set bold and \b0 clears it.
std::uint8_t flag(const lx::ControlWord& word) {
  return !word.param || *word.param != 0 ? shared::delta::ON : shared::delta::OFF;
}

using text::hex_value;

}  // namespace

Parser::Parser(std::string_view file, encoding::Encoding document_encoding, tables::Prelude prelude)
    : lexer_(file), document_encoding_(document_encoding), prelude_(std::move(prelude)) {}

Status Parser::run() {
  while (auto token = lexer_.next_token()) {
    if (std::holds_alternative<lx::GroupStart>(*token)) {
      // Flushing before the push keeps earlier text in order; in math, that text lands in the
      // parent node rather than in the group opening here.
      flush_pending();
      // The depth is checked before pushing, so nesting past the limit ends the parse with an
      // error instead of being stored.
      if (limits::MAX_GROUP_DEPTH.exceeded_by(stack_.size() + 1)) {
        return std::unexpected(limits::MAX_GROUP_DEPTH.make_error(
            fmt::format(limits::GROUP_DEPTH_DETAIL, limits::MAX_GROUP_DEPTH.value)));
      }
      stack_.push_back(state_);
      // Each group in math opens an unnamed node. Past MAX_MATH_DEPTH nodes none is pushed, and
      // the group's content joins the current top node.
      if (state_.dest == Dest::Math && dest_.math && dest_.math->stack.size() < constants::MAX_MATH_DEPTH) {
        dest_.math->stack.push_back(MathNode{depth(), {}, {}});
      }
    } else if (std::holds_alternative<lx::GroupEnd>(*token)) {
      if (auto closed = group_end(); !closed) return closed;
    } else if (const auto* word = std::get_if<lx::ControlWord>(&*token)) {
      if (auto done = control_word(*word); !done) return done;
    } else if (const auto* symbol = std::get_if<lx::ControlSymbol>(&*token)) {
      switch (symbol->symbol) {
        // \* marks the group as skipped. Known destinations may clear this again, while an unknown
        // one leaves its body text out.
        case '*': state_.skip = true; break;
        case '\\': push_char("\\"); break;
        case '{': push_char("{"); break;
        case '}': push_char("}"); break;
        case '~': push_char("\u00A0"); break;
        case '_': push_char("-"); break;
        default: break;
      }
    } else if (const auto* bin = std::get_if<lx::Bin>(&*token)) {
      // Binary data counts only directly inside the picture group, and a later \bin replaces an
      // earlier one.
      if (state_.dest == Dest::Picture && dest_.pict && depth() == dest_.pict->depth) {
        dest_.pict->binary = std::string(bin->data);
      }
    } else {
      const auto* text = std::get_if<lx::Text>(&*token);
      const char byte = text != nullptr ? text->byte : static_cast<char>(std::get<lx::Hex>(*token).byte);
      if (state_.dest == Dest::Picture) {
        if (dest_.pict && depth() == dest_.pict->depth) dest_.pict->hex.push_back(byte);
      } else if (state_.dest == Dest::Body && state_.skip) {
        // a skipped group's text
      } else if (skip_fallback_ > 0) {
        --skip_fallback_;
      } else {
        pending_.push_back(byte);
      }
    }
  }
  flush_pending();
  finish_math();
  return end_paragraph();
}

Status Parser::group_end() {
  // Flushing before the restore decodes the group's text with the group's own font and
  // destination.
  flush_pending();
  if (!stack_.empty()) {
    state_ = std::move(stack_.back());
    stack_.pop_back();
  }
  return close_destinations();
}

void Parser::flush_pending() {
  if (pending_.empty()) return;
  encoding::Encoding enc = document_encoding_;
  // \f selects an encoding from the prelude font table; an unknown font falls back to the document
  // encoding.
  if (state_.font && !prelude_.fonts.empty()) {
    if (const auto found = prelude_.fonts.find(*state_.font); found != prelude_.fonts.end()) enc = found->second;
  }
  const std::string text = encoding::decode(pending_, enc);
  pending_.clear();
  push_text(text);
}

void Parser::push_char(std::string_view text) {
  if (state_.dest == Dest::Body && state_.skip) return;
  if (skip_fallback_ > 0) {
    --skip_fallback_;
    return;
  }
  flush_pending();
  push_text(text);
}

// Text is cleaned once, then routed by destination. Body text becomes a styled Text inline, and
// list text and field instructions gather only while their holder exists. Bookmark text collects
// for the anchor, picture text is dropped, and math text becomes a text node of the innermost math
// node.
void Parser::push_text(std::string_view raw) {
  std::string text = shared::text::clean_text(raw);
  if (text.empty()) return;
  switch (state_.dest) {
    case Dest::Body:
      if (state_.skip) return;
      inlines_.emplace_back(model::inline_::Text{std::move(text), state_.run_style.bold == shared::delta::ON,
                                                 state_.run_style.italic == shared::delta::ON,
                                                 state_.run_style.strikethrough == shared::delta::ON,
                                                 state_.run_style.code == shared::delta::ON});
      return;
    case Dest::ListText:
      if (dest_.list_text) *dest_.list_text += text;
      return;
    case Dest::FieldInst:
      if (!dest_.fields.empty()) dest_.fields.back().instruction += text;
      return;
    case Dest::Bookmark: dest_.bookmark += text; return;
    case Dest::Picture: return;
    case Dest::Math:
      if (dest_.math && !dest_.math->stack.empty()) {
        dest_.math->stack.back().children.push_back(package::xml::Node{std::move(text)});
      }
      return;
  }
}

void Parser::unicode(std::optional<std::int32_t> param) {
  if (state_.dest == Dest::Body && state_.skip) return;
  flush_pending();
  skip_fallback_ = 0;
  if (!param) return;
  const std::int64_t n = *param;
  std::int64_t c = 0;
  if (high_surrogate_) {
    const std::int64_t high = *std::exchange(high_surrogate_, std::nullopt);
    if ((n & 0xFC00) == 0xDC00) {
      // (high << 10) + low - 0x35FDC00 equals 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
      // high 0xD83D with low 0xDE00 gives 0x1F600.
      c = (high << 10) + (n & 0xFFFF) - 0x35FDC00;
    } else {
      // Negative parameters stand for code units above 32767: -4064 gives 61472 (0xF020).
      c = n < 0 ? n + 65536 : n;
    }
  } else if ((n & 0xFC00) == 0xD800) {
    high_surrogate_ = static_cast<std::uint16_t>(n & 0xFFFF);
    skip_fallback_ = state_.fallback_count;
    return;
  } else {
    c = n < 0 ? n + 65536 : n;
  }
  skip_fallback_ = state_.fallback_count;
  // The fallback is skipped even when the code point is out of range or a lone surrogate, in which
  // case nothing is emitted.
  if (c >= 0 && c < 0x110000 && !(c >= 0xD800 && c <= 0xDFFF)) push_text(::text::encode_utf8(static_cast<char32_t>(c)));
}

// Order matters: math words are taken first, then table words, whose status is returned as is,
// then destinations, and only then formatting and paragraph words.
Status Parser::control_word(const lx::ControlWord& word) {
  const std::string_view name = word.name;
  if (math_word(word)) return {};
  Status status;
  if (table_word(word, status)) return status;
  if (destination_word(word)) return {};

  auto& run = state_.run_style;
  if (name == "b") {
    flush_pending();
    run.bold = flag(word);
  } else if (name == "i") {
    flush_pending();
    run.italic = flag(word);
  } else if (name == "strike" || name == "striked") {
    flush_pending();
    run.strikethrough = flag(word);
  } else if (name == "plain") {
    flush_pending();
    run = shared::delta::StyleDelta{0, 0, 0, 0};
  } else if (name == "f") {
    flush_pending();
    state_.font = word.param;
  } else if (name == "s") {
    // A \s without a number, or with one missing from the prelude style table, changes nothing. A
    // known one sets outline, heading level, role and emphasis, and records the result as the
    // paragraph style.
    if (!word.param) return {};
    const auto style = prelude_.styles.find(*word.param);
    if (style == prelude_.styles.end()) return {};
    flush_pending();
    state_.outline = style->second.outline;
    state_.heading_level = style->second.heading_level;
    state_.role = style->second.role;
    run = style->second.emphasis.apply(run);
    state_.para_style = run;
  } else if (name == "u") {
    unicode(word.param);
  } else if (name == "uc") {
    state_.fallback_count = word.param ? static_cast<std::uint32_t>(std::max(*word.param, 0)) : 1;
  } else if (name == "ls") {
    flush_pending();
    state_.list_override = word.param;
  } else if (name == "ilvl") {
    flush_pending();
    // \ilvl and \itap are clamped to 0..8. A bare \itap means depth 1, and a depth above 1 implies
    // a table paragraph.
    state_.list_level = word.param ? static_cast<std::uint64_t>(std::clamp(*word.param, 0, 8)) : 0;
  } else if (name == "itap") {
    flush_pending();
    state_.table_depth = word.param ? static_cast<std::uint64_t>(std::clamp(*word.param, 0, 8)) : 1;
    if (state_.table_depth > 1) state_.in_table = true;
  } else if (name == "intbl") {
    flush_pending();
    state_.in_table = true;
  } else if (name == "pard") {
    flush_pending();
    state_.in_table = false;
    state_.table_depth = 1;
    state_.list_level = 0;
    state_.list_override.reset();
    state_.legacy = LEGACY_NONE;
    state_.outline = false;
    state_.role = tables::ROLE_NONE;
    state_.para_style = shared::delta::StyleDelta{0, 0, 0, 0};
  } else if (name == "par" || name == "sect") {
    // Paragraph marks count only in unskipped body text; inside a note they become line breaks, so
    // each note stays one paragraph.
    if (state_.dest != Dest::Body || state_.skip) return {};
    flush_pending();
    if (state_.in_note) {
      inlines_.emplace_back(model::inline_::LineBreak{});
      return {};
    }
    return end_paragraph();
  } else if (name == "line" || name == "lbr" || name == "page" || name == "column") {
    if (state_.skip) return {};
    flush_pending();
    inlines_.emplace_back(model::inline_::LineBreak{});
  } else if (name == "tab" || name == "emspace" || name == "enspace" || name == "qmspace") {
    push_char(" ");
  } else if (name == "emdash") {
    push_char("\u2014");
  } else if (name == "endash") {
    push_char("\u2013");
  } else if (name == "lquote") {
    push_char("\u2018");
  } else if (name == "rquote") {
    push_char("\u2019");
  } else if (name == "ldblquote") {
    push_char("\u201C");
  } else if (name == "rdblquote") {
    push_char("\u201D");
  } else if (name == "bullet") {
    push_char("\u2022");
  } else if (name == "outlinelevel") {
    // Levels 0..8 give heading levels 1..9; other values are ignored.
    if (word.param && *word.param >= 0 && *word.param <= 8) {
      flush_pending();
      state_.outline = true;
      state_.heading_level = static_cast<std::uint8_t>(*word.param + 1);
    }
  } else if (name == "pnlvlblt") {
    state_.legacy = LEGACY_BULLET;
  } else if (name == "pnlvlbody" || name == "pndec") {
    state_.legacy = LEGACY_DECIMAL;
  } else if (name == "chftn") {
    // the note mark is not reproduced
  } else if (std::find(std::begin(SKIPPED_DESTINATIONS), std::end(SKIPPED_DESTINATIONS), name) !=
             std::end(SKIPPED_DESTINATIONS)) {
    // Listed destinations switch the group to skipped body text, so their content is dropped
    // whatever destination the outer group had.
    flush_pending();
    state_.skip = true;
    state_.dest = Dest::Body;
  }
  return {};
}

// Returns true when it handled the word as a destination or picture word, including when the word
// is ignored because the group is skipped.
bool Parser::destination_word(const lx::ControlWord& word) {
  const std::string_view name = word.name;
  if (name == "field") {
    if (state_.skip) return true;
    flush_pending();
    // The frame remembers its group depth and how many inlines came before it, so the result can
    // be cut out when the group closes.
    dest_.fields.push_back({{}, depth(), inlines_.size()});
  } else if (name == "fldinst") {
    flush_pending();
    // The instruction is gathered only under an open field. skip stays set, so nested groups
    // switched back to body text are dropped.
    if (!dest_.fields.empty()) state_.dest = Dest::FieldInst;
    state_.skip = true;
  } else if (name == "fldrslt") {
    flush_pending();
    state_.dest = Dest::Body;
  } else if (name == "footnote") {
    flush_pending();
    // A note opens body text even under \* and records where its inlines start; \ftnalt turns the
    // innermost open note into an endnote.
    state_.in_note = true;
    state_.dest = Dest::Body;
    state_.skip = false;
    dest_.notes_open.push_back({depth(), inlines_.size(), model::NoteKind::Footnote});
  } else if (name == "ftnalt") {
    if (!dest_.notes_open.empty()) dest_.notes_open.back().kind = model::NoteKind::Endnote;
  } else if (name == "bkmkstart") {
    flush_pending();
    state_.dest = Dest::Bookmark;
    state_.skip = false;
  } else if (name == "listtext" || name == "pntext") {
    flush_pending();
    state_.dest = Dest::ListText;
    if (!dest_.list_text) dest_.list_text.emplace();
  } else if (name == "pict") {
    // A picture in a skipped group is ignored; otherwise its hex and binary data are gathered at
    // its own depth.
    if (state_.skip) return true;
    flush_pending();
    state_.dest = Dest::Picture;
    dest_.pict = PictState{{}, std::nullopt, depth(), std::nullopt, {}};
  } else if (name == "pngblip" || name == "jpegblip" || name == "emfblip" || name == "wmetafile" ||
             name == "macpict" || name == "wbitmap" || name == "dibitmap") {
    if (state_.dest != Dest::Picture || !dest_.pict) return true;
    auto& pict = *dest_.pict;
    if (name == "pngblip") {
      pict.media_type = "image/png";
      pict.extension = "png";
    } else if (name == "jpegblip") {
      pict.media_type = "image/jpeg";
      pict.extension = "jpg";
    } else if (name == "emfblip") {
      pict.media_type = "image/emf";
      pict.extension = "emf";
    } else if (name == "wmetafile") {
      pict.media_type = "image/wmf";
      pict.extension = "wmf";
    } else {
      // Other formats clear the media type, so the picture is read but yields no image.
      pict.media_type.reset();
    }
  } else if (name == "shppict" || name == "shptxt" || name == "result" || name == "nesttableprops") {
    state_.skip = false;
  } else {
    return false;
  }
  return true;
}

// Runs after each group end, with the depth already restored, and closes every destination opened
// deeper than that depth. Fields close before notes, so a field inside a note finishes before the
// note takes its body.
Status Parser::close_destinations() {
  const std::uint64_t d = depth();
  while (!dest_.fields.empty() && dest_.fields.back().depth > d) {
    Destinations::FieldFrame frame = std::move(dest_.fields.back());
    dest_.fields.pop_back();
    // Fields nested past the cap keep their result as it is, so links never nest without bound.
    if (dest_.fields.size() >= constants::MAX_FIELD_WRAPS) continue;
    // start is clamped because end_paragraph may have taken the inlines in the meantime. The
    // inlines since start become the field result and are replaced by what field_result returns.
    const std::size_t start = std::min<std::size_t>(frame.start, inlines_.size());
    std::vector<Inline> result(std::make_move_iterator(inlines_.begin() + static_cast<std::ptrdiff_t>(start)),
                               std::make_move_iterator(inlines_.end()));
    inlines_.erase(inlines_.begin() + static_cast<std::ptrdiff_t>(start), inlines_.end());
    for (auto& piece : shared::fields::field_result(frame.instruction, std::move(result))) {
      inlines_.push_back(std::move(piece));
    }
  }
  while (!dest_.notes_open.empty() && dest_.notes_open.back().depth > d) {
    const Destinations::NoteFrame frame = dest_.notes_open.back();
    dest_.notes_open.pop_back();
    const std::size_t start = std::min<std::size_t>(frame.start, inlines_.size());
    std::vector<Inline> body(std::make_move_iterator(inlines_.begin() + static_cast<std::ptrdiff_t>(start)),
                             std::make_move_iterator(inlines_.end()));
    inlines_.erase(inlines_.begin() + static_cast<std::ptrdiff_t>(start), inlines_.end());
    // An empty note is dropped with no reference. Otherwise, ids count the notes kept so far, so
    // the third kept note is rtf2.
    if (model::inline_::inlines_are_empty(body)) continue;
    std::string id = fmt::format("rtf{}", dest_.notes.size());
    std::vector<model::block::Block> blocks;
    blocks.emplace_back(model::block::Paragraph{std::move(body)});
    dest_.notes.push_back(model::Note{id, std::move(blocks), frame.kind});
    inlines_.emplace_back(model::inline_::NoteRef{std::move(id)});
  }
  // Bookmark text becomes a trimmed anchor once the group is left, and only if it is non-empty.
  if (state_.dest != Dest::Bookmark && !dest_.bookmark.empty()) {
    std::string name = trimmed(std::exchange(dest_.bookmark, std::string()));
    if (!name.empty()) inlines_.emplace_back(model::inline_::Anchor{std::move(name)});
  }
  // The picture closes when the depth falls below the one it opened at; binary data wins over hex.
  if (dest_.pict && d < dest_.pict->depth) {
    PictState pict = std::move(*dest_.pict);
    dest_.pict.reset();
    if (pict.media_type) {
      std::string bytes;
      if (pict.binary) {
        bytes = std::move(*pict.binary);
      } else {
        int high = -1;
        // Non-hex characters are skipped and an odd final digit is lost, so a1 b yields the byte
        // 0xA1 only.
        for (const char c : pict.hex) {
          const int nibble = hex_value(c);
          if (nibble < 0) continue;
          if (high < 0) {
            high = nibble;
          } else {
            bytes.push_back(static_cast<char>(high * 16 + nibble));
            high = -1;
          }
        }
      }
      if (!bytes.empty()) {
        // Asset names are numbered by the assets stored so far, as in pict/0.png; a failure to add
        // an asset ends the parse.
        std::string name = fmt::format("pict/{}.{}", assets_.assets().size(), pict.extension);
        auto id = assets_.add(*pict.media_type, std::move(name), bytes);
        if (!id) return std::unexpected(id.error());
        inlines_.emplace_back(model::inline_::Image{{}, model::inline_::ImageSource{model::inline_::ImageSource::Asset{*id}}});
      }
    }
  }
  if (dest_.math) {
    // Math ends when its starting group closes; otherwise only its inner groups deeper than the
    // current depth are closed.
    if (d < dest_.math->depth) {
      finish_math();
    } else {
      dest_.math->close_groups(d);
    }
  }
  return {};
}

}  // namespace quirewell::formats::rtf
