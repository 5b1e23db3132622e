// Header search, validation refusals and the library's records.
#include <gtest/gtest.h>

#include "leafmill/lib.hpp"

using leafmill::PdfError;

namespace {

std::string text_then_binary(std::size_t text_bytes) {
  std::string s(text_bytes, 'a');
  s.append(512 - text_bytes, '\x01');
  return s;
}

TEST(PdfHeader, ChosenHit) {
  struct Case {
    std::string data;
    std::optional<std::size_t> offset;
  };
  std::string two_hits = std::string(9, 'x') + "a%PDF-1.4 junk" + std::string(277, 'y') + "\n%PDF-1.5\nrest";
  ASSERT_EQ(two_hits.find("\n%PDF-1.5"), 300u);
  std::string equal_rank = "xx%PDF-abc yy%PDF-def";
  const Case cases[] = {
      {std::string(1000, 'j') + "%PDF-1.7\n", 1000},
      {std::string(1024, 'j') + "%PDF-1.7\n", std::nullopt},
      {two_hits, 301},
      {equal_rank, 2},
      {"%PDF-", 0},
      {"%PDF-1.7", 0},
      {"%PDF", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(leafmill::pdf_header_offset(c.data), c.offset) << c.data.substr(0, 40);
  }
}

TEST(PdfValidation, RefusalTexts) {
  struct Case {
    std::string data;
    const char* refusal;  // nullptr: passes
  };
  const Case cases[] = {
      {std::string(1000, 'j') + "%PDF-1.7\n", nullptr},
      {std::string(1024, '\x01') + "%PDF-1.7\n", "file is not a PDF"},
      {"", "file is empty"},
      {" \n\t<!DOCTYPE HTML><html>", "file appears to be HTML"},
      {"  <!DOCTYPE  HTML>", "file appears to be XML"},
      {"\xEF\xBB\xBF<html>", "file appears to be HTML"},
      {"<BODY", "file appears to be HTML"},
      {"\xEF\xBB\xBF", "file is not a PDF"},
      {"<% template %> some text here", "file appears to be plain text"},
      {"<?php echo 1; ?>", "file appears to be XML"},
      {"<", "file appears to be XML"},
      {"[1]", "file appears to be JSON"},
      {"\n{\"a\":1}", "file appears to be JSON"},
      {std::string("\x89PNG\r\n\x1a\n\0\0", 10), "file appears to be a PNG image"},
      {"\xFF\xD8\xFF\xE0", "file appears to be a JPEG image"},
      {std::string("PK\x03\x04\x14\0\0", 7), "file appears to be a ZIP archive (possibly an Office document)"},
      {"   \n\t ", "file appears to be plain text"},
      {text_then_binary(384), "file is not a PDF"},
      {text_then_binary(385), "file appears to be plain text"},
  };
  for (const auto& c : cases) {
    auto result = leafmill::validate_pdf_bytes(c.data);
    if (!c.refusal) {
      EXPECT_TRUE(result.has_value()) << c.data.substr(0, 20);
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.data.substr(0, 20);
    EXPECT_EQ(result.error(), PdfError::not_a_pdf(c.refusal));
    EXPECT_EQ(result.error().display(), std::string("Not a PDF: ") + c.refusal);
  }
}

TEST(PdfRecords, DetectionPageSelection) {
  using leafmill::detection_page_numbers;
  using V = std::vector<std::uint32_t>;
  EXPECT_EQ(detection_page_numbers(leafmill::SamplePages{8}, 5), (V{1, 2, 3, 4, 5}));
  EXPECT_EQ(detection_page_numbers(leafmill::SamplePages{8}, 1), (V{1}));
  EXPECT_EQ(detection_page_numbers(leafmill::SamplePages{1}, 10), (V{1}));
  EXPECT_EQ(detection_page_numbers(leafmill::SamplePages{2}, 10), (V{1, 10}));
  EXPECT_EQ(detection_page_numbers(leafmill::SamplePages{0}, 10), V{});
  EXPECT_EQ(detection_page_numbers(leafmill::SamplePages{8}, 100), (V{1, 15, 29, 43, 57, 71, 85, 100}));
  EXPECT_EQ(detection_page_numbers(leafmill::ListedPages{{7, 3, 3, 0, 12}}, 10), (V{3, 7}));
  EXPECT_EQ(detection_page_numbers(leafmill::AllPages{}, 3), (V{1, 2, 3}));
  EXPECT_EQ(detection_page_numbers(leafmill::PdfOptions{}.detection_pages, 100).size(), 8u);
}

TEST(PdfRecords, ReaderErrorsAndDisplayTexts) {
  using K = leafmill::pdf::ReaderErrorKind;
  struct Case {
    K kind;
    std::string message;
    std::string display;
  };
  const Case cases[] = {
      {K::UnimplementedFeature, "file is encrypted with RC6", "PDF is encrypted"},
      {K::UnimplementedFeature, "JBIG3", "PDF parsing error: JBIG3"},
      {K::InvalidPassword, "invalid password", "PDF is encrypted"},
      {K::UnsupportedSecurityHandler, "unsupported encryption filter", "PDF is encrypted"},
      {K::AlreadyEncrypted, "", "PDF is encrypted"},
      {K::InvalidXrefTable, "xref not found", "Invalid PDF structure"},
      {K::ObjectIdMismatch, "", "Invalid PDF structure"},
      {K::Syntax, "invalid file header", "Not a PDF: invalid PDF file header"},
      {K::Syntax, "unexpected end of input", "PDF parsing error: unexpected end of input"},
      {K::Other, "loop", "PDF parsing error: loop"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(leafmill::pdf_error_from_reader({c.kind, c.message, {}}).display(), c.display) << c.message;
  }
  auto io = leafmill::pdf_error_from_reader({K::Io, "x", std::make_error_code(std::errc::no_such_file_or_directory)});
  EXPECT_EQ(io.kind, PdfError::Kind::Io);
  EXPECT_EQ(io.display().rfind("IO error: ", 0), 0u);
  EXPECT_EQ(leafmill::detector::debug_name(leafmill::detector::PdfType::ImageBased), "ImageBased");
}

}  // namespace
