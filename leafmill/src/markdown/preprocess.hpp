#pragma once
// Document measures (body size, size histogram, heading tiers, paragraph threshold), the line
// merges that repair drop caps and wrapped headings, and the level of one line on its own.
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "leafmill/types.hpp"
#include "markdown/classify.hpp"

namespace leafmill::markdown::preprocess {

// Line counts per first-item size key (tenths of a point, truncated).
struct SizeHistogram {
  std::unordered_map<std::int32_t, std::size_t> counts;
  std::size_t total = 0;
};

struct BodyMeasure {
  float body_size = 12.0f;
  SizeHistogram histogram;
};

// Body size from the first-item sizes, `override_size` replacing the histogram's answer.
BodyMeasure measure_body_size(std::span<const types::TextLine> lines, std::optional<float> override_size);
// The larger body size of a document set mostly in large prose lines; else `body_size`.
float correct_body_size(std::span<const types::TextLine> lines, float body_size);

std::vector<float> compute_heading_tiers(std::span<const types::TextLine> lines, float body_size);
float compute_paragraph_threshold(std::span<const types::TextLine> lines, float body_size);

// The heading level of a structure role: H and H1 → 1, H2 … H6 → 2 … 6.
std::optional<std::size_t> structure_heading_level(const structure_tree::StructRole& role);

// The level of one line from its structure role, else from its size against the body and tiers.
std::optional<std::size_t> effective_heading_level(const types::TextLine& line, std::span<const float> tiers,
                                                   const classify::StructRoles* roles, float body_size);

std::vector<types::TextLine> merge_drop_caps(std::vector<types::TextLine> lines, float body_size);
// Wrapped headings of one level, and wrapped bold sentences.
std::vector<types::TextLine> merge_heading_lines(std::vector<types::TextLine> lines, std::span<const float> tiers,
                                                 const classify::StructRoles* roles, float body_size);

// Body-size bold lines that follow each other closely: a bold run.
struct BoldRun {
  std::size_t first = 0;
  std::size_t last = 0;  // inclusive
};
std::vector<BoldRun> bold_runs(std::span<const types::TextLine> lines, float body_size, float threshold);
std::vector<types::TextLine> merge_bold_runs(std::vector<types::TextLine> lines, float body_size, float threshold);

// True when `LM_NO_MERGE` is present with a valid UTF-8 value.
bool bold_run_merge_disabled();

}  // namespace leafmill::markdown::preprocess
