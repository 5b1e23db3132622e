// The conversion budget: the program's allocator charges the calling thread's budget, a
// worker thread joins it with a scope of its own, and a conversion that passes its ceiling or
// its deadline, or runs out of memory anywhere, fails with a message that says so.
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "budget/budget.hpp"
#include "documents/dispatch.hpp"
#include "quirewell/model/block.hpp"

namespace {

using budget::Budget;
using budget::Scope;
using budget::Stop;
using Clock = std::chrono::steady_clock;
constexpr std::uint64_t MIB = 1024 * 1024;

// Keeps the optimiser from dropping an allocation it can see through.
void touch(std::vector<char>& v) {
  v[v.size() - 1] = 1;
  asm volatile("" : : "r"(v.data()) : "memory");
}

TEST(ConversionBudget, ChargesTheScopedThreadAndItsWorkers) {
  Budget allowance(64 * MIB, Clock::time_point::max());
  {
    const Scope scope(&allowance);
    std::vector<char> mine(8 * MIB);
    touch(mine);
    // A worker joins the budget it is handed; what it holds counts with the caller's.
    std::thread worker([joined = budget::current()] {
      const Scope adopt(joined);
      std::vector<char> theirs(8 * MIB);
      touch(theirs);
    });
    worker.join();
    EXPECT_GE(allowance.peak_bytes(), 16 * MIB);
    EXPECT_LT(allowance.peak_bytes(), 17 * MIB);
  }
  EXPECT_EQ(budget::current(), nullptr);
  // Outside the scope nothing is charged.
  std::vector<char> outside(32 * MIB);
  touch(outside);
  EXPECT_LT(allowance.peak_bytes(), 17 * MIB);
  EXPECT_EQ(allowance.stopped(), Stop::None);
}

// Whether `work` threw std::bad_alloc while the thread charged `allowance`; the test's own
// checks run outside the scope.
template <typename Work>
bool refused(Budget& allowance, Work work) {
  const Scope scope(&allowance);
  try {
    work();
  } catch (const std::bad_alloc&) {
    return true;
  }
  return false;
}

TEST(ConversionBudget, ThePassingAllocationThrowsAndTheUnwindingMayAllocate) {
  Budget allowance(16 * MIB, Clock::time_point::max());
  std::vector<std::unique_ptr<std::vector<char>>> held;
  EXPECT_TRUE(refused(allowance, [&] {
    for (int i = 0; i < 64; ++i) held.push_back(std::make_unique<std::vector<char>>(MIB));
  }));
  EXPECT_EQ(allowance.stopped(), Stop::Memory);
  EXPECT_FALSE(refused(allowance, [&] {
    held.clear();
    std::vector<char> after(MIB);  // memory refuses only what does not fit
    touch(after);
  }));
}

TEST(ConversionBudget, APassedDeadlineIsNotedWithoutRefusingMemory) {
  Budget allowance(64 * MIB, Clock::now() - std::chrono::seconds(1));
  std::vector<std::unique_ptr<int>> held;
  EXPECT_FALSE(refused(allowance, [&] {
    for (int i = 0; i < 100000; ++i) held.push_back(std::make_unique<int>(i));
  }));
  EXPECT_EQ(allowance.stopped(), Stop::Time);
}

// An office library whose parse allocates `bytes` (in 1 MiB pieces), optionally swallowing the
// refusal as a library that catches everything would.
document::OfficeLibrary greedy_office(std::uint64_t bytes, bool swallow) {
  return {
      [](std::string_view) -> std::optional<quirewell::Format> { return quirewell::Format::Docx; },
      [](std::string_view) -> document::OfficeLibrary::Markdown { return "pdf"; },
      [bytes, swallow](std::string_view, quirewell::Format) -> document::OfficeLibrary::Markdown {
        try {
          std::vector<std::unique_ptr<std::vector<char>>> held;
          for (std::uint64_t done = 0; done < bytes; done += MIB) held.push_back(std::make_unique<std::vector<char>>(MIB));
          return std::string("converted");
        } catch (const std::bad_alloc&) {
          if (!swallow) throw;
          return std::unexpected(quirewell::error::ConvertError::malformed("gave up"));
        }
      },
  };
}

TEST(ConversionBudget, ConversionsPastTheirLimitsFailWithTheReason) {
  const auto office = scrape::DocumentKind::office("docx");
  documents::ConvertLimits small;
  small.memory_bytes = 32 * MIB;
  const std::string memory = "document needs more than 32 MiB to convert";

  EXPECT_EQ(documents::convert("PK", office, {.office = greedy_office(8 * MIB, false)}, small)->markdown, "converted");
  EXPECT_EQ(documents::convert("PK", office, {.office = greedy_office(64 * MIB, false)}, small).error(), memory);
  EXPECT_EQ(documents::convert("PK", office, {.office = greedy_office(64 * MIB, true)}, small).error(), memory);

  // The PDF road is held to the same budget, and a bad_alloc from anywhere is answered alike.
  documents::Backends pdf_hog;
  pdf_hog.pdf = [](std::string_view) -> std::expected<documents::PdfOutput, std::string> {
    std::vector<std::unique_ptr<std::vector<char>>> held;
    for (int i = 0; i < 64; ++i) held.push_back(std::make_unique<std::vector<char>>(MIB));
    return documents::PdfOutput{};
  };
  EXPECT_EQ(documents::convert("%PDF", scrape::DocumentKind::pdf(), pdf_hog, small).error(), memory);
  documents::Backends thrower;
  thrower.pdf = [](std::string_view) -> std::expected<documents::PdfOutput, std::string> { throw std::bad_alloc(); };
  EXPECT_EQ(documents::convert("%PDF", scrape::DocumentKind::pdf(), thrower).error(),
            "document needs more than 1 GiB to convert");

  documents::ConvertLimits late;
  late.deadline = Clock::now() - std::chrono::seconds(1);
  EXPECT_EQ(documents::convert("PK", office, {.office = greedy_office(64 * MIB, true)}, late).error(),
            "document takes longer than the request's timeout to convert");
}

// A document tree taken apart once the budget is spent: its destructors allocate their worklist,
// which must not be refused (a throw from a destructor would end the process).
TEST(ConversionBudget, DocumentTreesGoAfterTheBudgetIsSpent) {
  using quirewell::model::block::Block;
  using quirewell::model::block::Quote;
  auto tree = std::make_unique<Block>(Block{Quote{}});
  Block* inner = tree.get();
  for (int i = 0; i < 200; ++i) {
    auto& quote = std::get<Quote>(inner->value);
    quote.blocks.push_back(Block{Quote{}});
    inner = &quote.blocks.back();
  }
  Budget allowance(1, Clock::time_point::max());
  EXPECT_TRUE(refused(allowance, [] { std::vector<char> any(64); touch(any); }));
  {
    const Scope scope(&allowance);
    tree.reset();
  }
  EXPECT_EQ(tree, nullptr);
}

}  // namespace
