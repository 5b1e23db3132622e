#pragma once
// ZIP packages written in memory with libzip, for the tests of the office readers.
#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class ZipWriter {
 public:
  enum class Method { Deflate, Store, Bzip2 };

  // Adds an entry; the writer keeps the bytes until `bytes()` is called.
  ZipWriter& add(std::string name, std::string data, Method method = Method::Deflate);
  // The finished archive.
  std::string bytes() const;

 private:
  struct Entry {
    std::string name;
    std::string data;
    Method method;
  };
  std::list<Entry> entries_;
};

using ZipParts = std::vector<std::pair<std::string, std::string>>;

// A package of deflated parts, in the order given.
std::string make_zip(const ZipParts& parts);

// Sets the uncompressed size that the central directory declares for `name`
// (the local header keeps its own), as damaged or hostile archives do.
void set_declared_size(std::string& zip, const std::string& name, std::uint32_t size);

}  // namespace testsupport
