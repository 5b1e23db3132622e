// The binary presentation reader on compound files and record streams built in the test: the
// edit chain and persist directory, the whole-stream walk, the record limits, the text extractor
// with its style runs and master styles, notes order and the pictures stream.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "formats/ppt/ppt.hpp"
#include "outcome.hpp"
#include "quirewell/formats/ppt.hpp"
#include "quirewell/render/markdown.hpp"
#include "support/cfb_writer.hpp"

namespace {

namespace ppt = quirewell::formats::ppt;
using quirewell_test::outcome;

// Little-endian: the low byte comes first, so u16(0x1234) yields the bytes 0x34 then 0x12.
std::string u16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
// Two little-endian halves with the low half first, so u32(0x00010002) yields the bytes 02 00 01
// 00.
std::string u32(std::uint32_t v) { return u16(static_cast<std::uint16_t>(v)) + u16(static_cast<std::uint16_t>(v >> 16)); }

// A record: header word (version low 4 bits, instance above), type, length, payload.
std::string rec(std::uint16_t type, const std::string& payload, std::uint16_t instance = 0, std::uint16_t version = 0) {
  // The header word puts the instance above bit 4 and the version in the low four bits, so
  // instance 2 with version 0xF gives 0x2F. The length is the payload byte count, so nested
  // records must be built from the inside out.
  return u16(static_cast<std::uint16_t>((instance << 4) | version)) + u16(type) + u32(static_cast<std::uint32_t>(payload.size())) +
         payload;
}
// Containers carry version 0xF, and their payload is the concatenation of already-built child
// records. The nesting and walk tests stack these one inside another.
std::string box(std::uint16_t type, const std::string& children, std::uint16_t instance = 0) {
  return rec(type, children, instance, 0xF);
}
// Each byte becomes one little-endian 16-bit unit, so "ab" gives the payload 61 00 62 00. Casting
// through unsigned char makes 0xE9 become E9 00 instead of a sign-extended value.
std::string chars(const std::string& ascii) {
  std::string out;
  for (char ch : ascii) out += u16(static_cast<unsigned char>(ch));
  return rec(4000, out);
}
// The tests show how each text type renders: 0 becomes a "##" heading, 1 a plain paragraph (or a
// list with a master) and 2 a quoted note.
std::string header(std::uint8_t text_type) { return rec(3999, u32(text_type)); }
// A 20-byte payload of five 32-bit fields: the persist id, two zeros, the slide id and a final
// zero.
std::string persist_atom(std::uint32_t persist_id, std::uint32_t slide_id) {
  return rec(1011, u32(persist_id) + u32(0) + u32(0) + u32(slide_id) + u32(0));
}
// The tests use instance 0 for the slide list and instance 2 for the notes list.
std::string slide_list(const std::string& children, std::uint16_t instance) { return box(4080, children, instance); }
// A paragraph exception with only the bullet switch (or nothing).
std::string pf(std::optional<std::uint16_t> bullet) { return bullet ? u32(1) + u16(*bullet) : u32(0); }
// Same layout as pf: a 32-bit mask of 1 followed by a 16-bit value, or a zero mask on its own.
std::string cf(std::optional<std::uint16_t> bold) { return bold ? u32(1) + u16(*bold) : u32(0); }

// current_user writes this token by default. EncryptedFiles passes a different token and expects
// parse to report "encrypted".
constexpr std::uint32_t USER_TOKEN = 0xE391C05F;

// The "PowerPoint Document" stream being built, with the offsets of its persist objects.
struct Stream {
  // The stream's bytes; every offset returned by append indexes into this string.
  std::string bytes;
  // Maps a persist id to the byte offset of its record. put fills it and close writes it out as a
  // directory.
  std::map<std::uint32_t, std::uint32_t> persist;

  std::uint32_t append(const std::string& record) {
    // The offset is the stream size before appending: the first record starts at 0 and the next
    // one at the first record's full length.
    const auto offset = static_cast<std::uint32_t>(bytes.size());
    bytes += record;
    return offset;
  }
  // Putting the same id again overwrites its offset, so only the latest record reaches the
  // directory.
  void put(std::uint32_t id, const std::string& record) { persist[id] = append(record); }
  // A directory of one entry per id.
  std::uint32_t directory(const std::map<std::uint32_t, std::uint32_t>& ids) {
    std::string payload;
    // The id goes in the low 20 bits and a count of 1 from bit 20 up, followed by one offset. For
    // example, id 3 at offset 40 gives u32(0x00100003) + u32(40).
    for (const auto& [id, offset] : ids) payload += u32(id | (1U << 20)) + u32(offset);
    return append(rec(6002, payload));
  }
  std::uint32_t edit(std::uint32_t previous, std::uint32_t directory_offset, std::optional<std::uint32_t> document_id) {
    // Two zero words, then the previous edit's offset, then the directory offset. The payload is
    // 16 bytes without a document id and 28 with one.
    std::string payload = u32(0) + u32(0) + u32(previous) + u32(directory_offset);
    // Only an edit given a document id names the document, so in a chain of newer edits without
    // one the reader must follow previous back to the oldest edit.
    if (document_id) payload += u32(*document_id) + u32(0) + u32(0);
    return append(rec(4085, payload));
  }
  // The directory of every object put so far and one edit naming it and document id 1.
  std::uint32_t close() { return edit(0, directory(persist), 1); }
};

std::string current_user(std::uint32_t edit_offset, std::uint32_t token = USER_TOKEN) {
  // Fields in order: 20, the token, the offset of the newest edit, and 0.
  return rec(0x0FF6, u32(20) + u32(token) + u32(edit_offset) + u32(0));
}

std::string compound(const std::string& document, const std::optional<std::string>& user,
                     const std::optional<std::string>& pictures = std::nullopt) {
  // The document stream is always written; Current User and Pictures are optional so tests can
  // force the whole-stream walk or add pictures.
  testsupport::CfbWriter writer;
  writer.add_stream("PowerPoint Document", document);
  if (user) writer.add_stream("Current User", *user);
  if (pictures) writer.add_stream("Pictures", *pictures);
  return writer.bytes();
}

std::string markdown(const quirewell::formats::ParseResult& result) {
  // Failures become "error: " text, so each test compares a single string whether or not parsing
  // succeeded.
  if (!result) return "error: " + quirewell_test::describe(result.error());
  return quirewell::render::markdown::document_to_markdown(*result);
}

// Wraps bare extractor blocks in a Document so they go through the same markdown renderer as
// parsed files.
std::string markdown_of(std::vector<quirewell::model::block::Block> blocks) {
  quirewell::model::Document document;
  document.blocks = std::move(blocks);
  return quirewell::render::markdown::document_to_markdown(document);
}

// Slides 256 "One" and 257 "Two" with their containers, and notes pages naming `notes_for`.
std::string located_deck(const std::vector<std::pair<std::uint32_t, std::string>>& notes) {
  Stream s;
  // Persist ids 3 and 4 are bare slide containers. Their text lives in the document's slide list
  // after each persist atom, not inside them.
  s.put(3, box(1006, rec(1007, std::string(24, '\0'))));
  s.put(4, box(1006, rec(1007, std::string(24, '\0'))));
  std::string notes_list;
  // Notes pages take persist ids 10, 11 and so on. Each notes list entry gets slide id 0x100 + id,
  // so the entries cannot collide with slides 256 and 257.
  std::uint32_t id = 10;
  for (const auto& [slide, text] : notes) {
    // The first 32-bit field of record 1009 names the slide the notes belong to; 999 matches no
    // slide.
    s.put(id, box(1008, rec(1009, u32(slide) + u32(0)) + box(1036, box(0xF00D, header(2) + chars(text)))));
    notes_list += persist_atom(id, 0x100 + id);
    ++id;
  }
  // Text placed after a persist atom belongs to that atom's slide, so "One" goes with slide 256
  // and "Two" with slide 257.
  const std::string slides = persist_atom(3, 256) + header(0) + chars("One") + persist_atom(4, 257) + header(0) + chars("Two");
  s.put(1, box(1000, slide_list(slides, 0) + slide_list(notes_list, 2)));
  const auto edit = s.close();
  return compound(s.bytes, current_user(edit));
}

TEST(Ppt, NotesFollowTheirSlideAndNotesOfNoSlideComeLast) {
  // The orphan note is listed first, yet it comes out after the last slide, while "About one"
  // follows slide 256. This shows notes are ordered by their slide, not by the notes list.
  EXPECT_EQ(markdown(ppt::parse(located_deck({{999, "Orphan"}, {256, "About one"}}))),
            "## One\n\n> About one\n\n## Two\n\n> Orphan\n");
}

TEST(Ppt, WithoutCurrentUserTheWholeStreamIsWalkedInOrder) {
  // With no Current User stream the records are walked in stream order. The notes text "Said"
  // still comes out after "Two" even though its container sits between the two slides.
  const std::string stream = box(1006, header(0) + chars("One")) + box(1008, rec(1009, u32(256)) + header(2) + chars("Said")) +
                             box(1006, header(1) + chars("Two"));
  EXPECT_EQ(markdown(ppt::parse(compound(stream, std::nullopt))), "## One\n\nTwo\n\n> Said\n");
}

TEST(Ppt, EncryptedFiles) {
  Stream plain;
  plain.put(1, box(1000, slide_list(persist_atom(3, 256), 0)));
  const auto edit = plain.close();
  // A token other than USER_TOKEN yields "encrypted" before any slide is read.
  EXPECT_EQ(outcome(ppt::parse(compound(plain.bytes, current_user(edit, 0xF3D1C4DF)))), "encrypted");
  // In the whole-stream walk, a type-12052 container after readable slide text still makes the
  // result "encrypted".
  const std::string crypt = box(1006, header(0) + chars("One")) + box(12052, rec(1, "x"));
  EXPECT_EQ(outcome(ppt::parse(compound(crypt, std::nullopt))), "encrypted");
}

TEST(Ppt, EditChainEndsAtASelfLoopAndIsCutAtOneHundredAtoms) {
  Stream s;
  s.put(1, box(1000, slide_list(header(0) + chars("Looped"), 0)));
  const auto directory = s.directory(s.persist);
  // self is the offset the next edit will take, so that edit names itself as previous. Reading
  // must stop there instead of looping.
  const auto self = static_cast<std::uint32_t>(s.bytes.size());
  s.edit(self, directory, 1);
  EXPECT_EQ(markdown(ppt::parse(compound(s.bytes, current_user(self)))), "## Looped\n");

  // Only the oldest atom names the document: reachable within 100 atoms, lost past them.
  for (const std::size_t atoms : {100U, 101U}) {
    Stream chain;
    chain.put(1, box(1000, slide_list(header(0) + chars("Old"), 0)));
    const auto dir = chain.directory(chain.persist);
    std::uint32_t previous = chain.edit(0, dir, 1);
    // Each newer edit points to the one before it and carries no document id.
    for (std::size_t i = 1; i < atoms; ++i) previous = chain.edit(previous, dir, std::nullopt);
    EXPECT_EQ(ppt::locate(chain.bytes, current_user(previous)).has_value(), atoms == 100) << atoms;
  }
}

TEST(Ppt, TheNewerEditOfAPersistIdWins) {
  Stream s;
  s.put(1, box(1000, slide_list(persist_atom(3, 256), 0)));
  const auto old_slide = s.append(box(1006, header(1) + chars("old")));
  const auto new_slide = s.append(box(1006, header(1) + chars("new")));
  // The older edit's directory maps id 1 to the document and id 3 to "old". The newer edit's
  // directory maps only id 3, to "new".
  const auto old_edit = s.edit(0, s.directory({{1, s.persist[1]}, {3, old_slide}}), 1);
  // The newest edit is read first, so its offset for id 3 wins. Id 1, which it lacks, is still
  // found through the older edit.
  const auto new_edit = s.edit(old_edit, s.directory({{3, new_slide}}), 1);
  EXPECT_EQ(markdown(ppt::parse(compound(s.bytes, current_user(new_edit)))), "new\n");
}

TEST(Ppt, ADocumentWithoutSlideListIsWalkedWhole) {
  Stream s;
  // The only list has instance 2, so there is no slide list. The reader falls back to a
  // whole-stream walk, which finds the appended container that no directory references.
  s.put(1, box(1000, slide_list(persist_atom(3, 256), 2)));
  s.append(box(1006, header(0) + chars("Found anyway")));
  const auto edit = s.close();
  EXPECT_EQ(markdown(ppt::parse(compound(s.bytes, current_user(edit)))), "## Found anyway\n");
}

TEST(Ppt, RecordNestingLimit) {
  // 63 nested containers walk successfully; 64 trigger max_record_depth, whose message names 64.
  for (const int depth : {63, 64}) {
    std::string nested = header(1) + chars("deep");
    for (int i = 0; i < depth; ++i) nested = box(2000, nested);
    ppt::Extractor extractor;
    const auto walked = extractor.walk(nested);
    EXPECT_EQ(outcome(walked), depth == 63 ? "ok" : "max_record_depth: record nesting exceeds 64") << depth;
  }
}

TEST(Ppt, RecordCountLimitSpansTheWalks) {
  ppt::Extractor extractor;
  // record_count is kept on the Extractor and carries over between walk calls. Starting one below
  // the 16,000,000 cap, the first chars record reaches it and the next walk goes past it.
  extractor.record_count = 16'000'000 - 1;
  EXPECT_EQ(outcome(extractor.walk(chars("a"))), "ok");
  EXPECT_EQ(outcome(extractor.walk(chars("b"))), "max_records: record stream exceeds 16000000 records");
}

TEST(Ppt, ContainerFailures) {
  // Only the prefix is checked, because the rest of the message is the compound-file parser's own
  // reason.
  const auto bad = ppt::parse("not a compound file at all");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(quirewell::error::to_string(bad.error()).starts_with("malformed document: not an OLE2 compound file: "))
      << quirewell::error::to_string(bad.error());
  testsupport::CfbWriter writer;
  // A compound file with Current User but no document stream fails and names the missing stream.
  writer.add_stream("Current User", current_user(0));
  EXPECT_EQ(outcome(ppt::parse(writer.bytes())), "missing: PowerPoint Document");
}

TEST(Ppt, PicturesAreNamedByTheirPositionInTheStream) {
  const std::string png = "\x89PNG\r\n\x1a\n" + std::string(20, 'p');
  const std::string jpeg = "\xff\xd8\xff\xe0" + std::string(10, 'j') + "\xff\xd9";
  const std::string png_blip = rec(0xF01E, std::string(16, 'u') + "\xff" + png, 0x6E0);
  // A picture store entry: 36 bytes, a 2-byte name, then the picture record.
  const std::string entry = rec(0xF007, std::string(33, '\0') + std::string(1, '\2') + std::string(2, '\0') + "nm" + png_blip, 6, 2);
  // Pictures are named by their 1-based position among the stream's records. The non-picture
  // record takes position 1 and produces no asset, so the stored PNG is 2 and the bare JPEG record
  // is 3.
  const std::string pictures = rec(0xF00B, "not a picture") + entry + rec(0xF01D, std::string(16, 'u') + "\xff" + jpeg, 0x46A);
  const auto result = ppt::parse(compound(box(1006, header(1) + chars("x")), std::nullopt, pictures));
  ASSERT_TRUE(result) << outcome(result);
  std::vector<std::string> names;
  // Each asset is reduced to "name media_type" so the whole list can be compared in one assertion.
  for (const auto& asset : result->assets) names.push_back(asset.name + " " + asset.media_type);
  EXPECT_EQ(names, (std::vector<std::string>{"pictures/2.png image/png", "pictures/3.jpg image/jpeg"}));
}

// --- the text extractor, fed records directly ---

std::string style(const std::string& paragraph_runs, const std::string& character_runs = "") {
  // Paragraph runs and character runs are simply concatenated with no separating count. The reader
  // must tell them apart by summing run counts against the text.
  return rec(4001, paragraph_runs + character_runs);
}
std::string para_run(std::uint32_t count, std::uint16_t level, std::optional<std::uint16_t> bullet = std::nullopt) {
  // A paragraph run is a 32-bit character count, a 16-bit indent level, and then the paragraph
  // exception.
  return u32(count) + u16(level) + pf(bullet);
}
std::string char_run(std::uint32_t count, std::optional<std::uint16_t> bold) { return u32(count) + cf(bold); }

// A master whose body levels 0 and 1 switch bullets on.
ppt::Master bullet_master() {
  ppt::MasterStyles styles;
  // Key 1 matches the text type written by header(1). In the fourth ParagraphsBreaksAndBullets
  // case, header(0) text stays headings even with this master.
  styles[1] = {{1, 2, 2}, {1, 2, 2}};
  return {0, std::make_shared<const ppt::MasterStyles>(std::move(styles))};
}

// Each atom string is decoded back into one record with next_record from position 0 and fed in the
// given order. A header atom must therefore come before its text.
std::string extract(const std::vector<std::string>& atoms, bool with_master = false) {
  ppt::Extractor extractor;
  if (with_master) extractor.masters.push_back(bullet_master());
  for (const std::string& atom : atoms) {
    std::size_t pos = 0;
    const auto record = ppt::next_record(atom, pos);
    extractor.atom(record->type, record->payload);
  }
  return markdown_of(extractor.into_blocks());
}

TEST(PptText, CharacterRunsMakeTheMiddleWordBold) {
  ppt::Extractor extractor;
  for (const std::string& atom : {header(1), chars("one two three"),
                                  style(para_run(14, 0), char_run(4, 0) + char_run(3, 1) + char_run(7, 0))}) {
    std::size_t pos = 0;
    const auto record = ppt::next_record(atom, pos);
    extractor.atom(record->type, record->payload);
  }
  const auto blocks = extractor.into_blocks();
  ASSERT_EQ(blocks.size(), 1U);
  const auto& inlines = std::get<quirewell::model::block::Paragraph>(blocks[0].value).inlines;
  ASSERT_EQ(inlines.size(), 3U);
  std::vector<std::pair<std::string, bool>> texts;
  for (const auto& inline_ : inlines) {
    const auto& text = std::get<quirewell::model::inline_::Text>(inline_.value);
    texts.emplace_back(text.text, text.bold);
  }
  EXPECT_EQ(texts, (std::vector<std::pair<std::string, bool>>{{"one ", false}, {"two", true}, {" three", false}}));
}

TEST(PptText, ParagraphsBreaksAndBullets) {
  struct Case {
    std::vector<std::string> atoms;
    bool master;
    std::string expected;
  };
  // \v is a line break inside a paragraph and \r a paragraph break. With the master, body text
  // becomes bullets unless the paragraph's own exception sets bullet 0 over its 4 positions
  // ("a\rb" plus one). Each byte of record 4008 is one code point, so 0xE9 comes out as UTF-8 C3
  // A9.
  const std::vector<Case> cases = {
      {{header(1), chars("a\vb\rc")}, false, "a\\\nb\n\nc\n"},
      {{header(1), chars("a\rb")}, true, "- a\n- b\n"},
      {{header(1), chars("a\rb"), style(para_run(4, 0, 0))}, true, "a\n\nb\n"},
      {{header(0), chars("Top\rLine")}, true, "## Top\n\n## Line\n"},
      {{rec(4008, "caf\xe9")}, false, "caf\xc3\xa9\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(extract(c.atoms, c.master), c.expected) << c.expected;
}

TEST(PptText, AnEmptyParagraphEndsTheRunningList) {
  ppt::Extractor extractor;
  extractor.masters.push_back(bullet_master());
  // atom takes a raw type and payload without framing. Text type 1 selects the master's body
  // styles.
  extractor.atom(3999, u32(1));
  std::size_t pos = 0;
  // The paragraphs are "a", "b", an empty one, and "c". The empty paragraph closes a two-item
  // list, and "c" starts a new one.
  const std::string text = chars("a\rb\r\rc");
  const auto record = ppt::next_record(text, pos);
  extractor.atom(record->type, record->payload);
  const auto blocks = extractor.into_blocks();
  ASSERT_EQ(blocks.size(), 2U);
  EXPECT_EQ(std::get<quirewell::model::list::List>(blocks[0].value).items.size(), 2U);
  EXPECT_EQ(std::get<quirewell::model::list::List>(blocks[1].value).items.size(), 1U);
}

TEST(PptText, AParagraphExceptionCutShortKeepsTheRunsBeforeIt) {
  ppt::Extractor extractor;
  extractor.atom(3999, u32(1));
  std::size_t pos = 0;
  const std::string text = chars("one\rtwo");
  const auto record = ppt::next_record(text, pos);
  extractor.atom(record->type, record->payload);
  // The second paragraph run announces more tab stops than the atom holds.
  extractor.atom(4001, para_run(4, 1) + u32(4) + u16(0) + u32(1U << 20) + u16(100) + char_run(8, 1));
  // shape and runs are inspected directly, before into_blocks consumes them.
  ASSERT_TRUE(extractor.shape && extractor.shape->runs);
  ASSERT_EQ(extractor.shape->runs->paragraphs.size(), 1U);
  EXPECT_EQ(extractor.shape->runs->paragraphs[0].level, 1);
  EXPECT_TRUE(extractor.shape->runs->characters.empty());
}

// --- hostile files ---

TEST(PptHostile, ManyEditsNamingOneHugeDirectoryReadItOnce) {
  Stream s;
  s.put(1, box(1000, slide_list(header(0) + chars("Big"), 0)));
  const std::uint32_t document = s.persist[1];
  std::string payload;
  constexpr std::uint32_t IDS = 1'000'000;
  // Each group header holds up to 4095 ids in the count bits from bit 20 up. For 1,000,000 ids
  // that makes 245 groups, the last starting at 999,181 with 820 ids, and every entry points at
  // the document container.
  for (std::uint32_t first = 1; first <= IDS; first += 4095) {
    const std::uint32_t count = std::min<std::uint32_t>(4095, IDS + 1 - first);
    payload += u32(first | (count << 20));
    for (std::uint32_t k = 0; k < count; ++k) payload += u32(document);
  }
  const auto directory = s.append(rec(6002, payload));
  std::uint32_t previous = s.edit(0, directory, 1);
  // All 100 edits name the same directory offset and document id 1.
  for (int i = 1; i < 100; ++i) previous = s.edit(previous, directory, 1);
  const auto located = ppt::locate(s.bytes, current_user(previous));
  ASSERT_TRUE(located);
  // A directory_reads value of 1 shows a directory offset is parsed once, however many edits name
  // it.
  EXPECT_EQ(located->directory_reads, 1U);
  EXPECT_EQ(markdown(ppt::parse(compound(s.bytes, current_user(previous)))), "## Big\n");
}

TEST(PptHostile, IdsSharingOneMainMasterGiveOneMaster) {
  const std::string stream = box(1016, rec(4003, u16(1) + pf(1) + cf(std::nullopt), 1));
  ppt::Located located;
  // A million persist ids all map to offset 0, where the single master container sits.
  for (std::uint32_t id = 0; id < 1'000'000; ++id) located.persist.insert_if_absent(id, 0);
  const auto masters = ppt::load_masters(located, stream);
  ASSERT_EQ(masters.size(), 1U);
  // One master results, so masters are collected per offset rather than per id. Its style entry
  // under key 1, the atom's instance, holds a single level.
  EXPECT_EQ(masters[0].styles->at(1).size(), 1U);
}

}  // namespace
