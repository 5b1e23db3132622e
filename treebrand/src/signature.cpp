#include "treebrand/signature.hpp"

#include <openssl/evp.h>

#include <vector>

#include "text/text.hpp"

namespace treebrand {
namespace {

// Where the white space lies in a node's text content, enough to know the length of the trimmed
// text without building it: whole pages nest thousands of levels deep, and every level would
// otherwise copy the text below it.
struct TextSpan {
  std::size_t bytes = 0;
  std::size_t leading_space = 0;   // bytes of white space at the start (all of them when blank)
  std::size_t trailing_space = 0;  // bytes of white space at the end (all of them when blank)
  bool blank = true;

  std::size_t trimmed_bytes() const { return blank ? 0 : bytes - leading_space - trailing_space; }
};

TextSpan span_of(std::string_view data) {
  std::string_view trimmed = text::trim(data);
  if (trimmed.empty()) return {data.size(), data.size(), data.size(), true};
  std::size_t lead = static_cast<std::size_t>(trimmed.data() - data.data());
  return {data.size(), lead, data.size() - lead - trimmed.size(), false};
}

// The span of the text of `a` followed by the text of `b`.
TextSpan concat(const TextSpan& a, const TextSpan& b) {
  TextSpan out;
  out.bytes = a.bytes + b.bytes;
  out.blank = a.blank && b.blank;
  out.leading_space = a.blank ? a.bytes + b.leading_space : a.leading_space;
  out.trailing_space = b.blank ? b.bytes + a.trailing_space : b.trailing_space;
  return out;
}

// Texts of 5 bytes or fewer (after trimming) are too weak to tell nodes apart.
constexpr std::size_t MIN_TEXT_BYTES = 6;

std::string sha256_hex(std::string_view input) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 0x0F];
  }
  return out;
}

struct Frame {
  dom::Node* node;
  dom::Node* next_child;
  std::string input;  // the hash input so far
  TextSpan span;
};

}  // namespace

SignatureMode SignatureMode::parse(std::string_view letters) {
  SignatureMode mode;
  for (char c : letters) {
    if (c == 'c') mode.class_ = true;
    if (c == 'i') mode.id = true;
    if (c == 't') mode.text = true;
  }
  return mode;
}

std::string to_string(SignatureMode mode) {
  std::string out;
  if (mode.class_) out += 'c';
  if (mode.id) out += 'i';
  if (mode.text) out += 't';
  return out;
}

void for_each_node_signature(const dom::Node* root, SignatureMode mode,
                             const std::function<void(dom::Node*, std::string_view)>& visit) {
  const std::string prefix = "v" + std::to_string(FORMAT_VERSION) + ":" + to_string(mode) + ":";

  std::vector<Frame> stack;
  auto push = [&](dom::Node* node) {
    Frame f{node, node->first_child(), prefix, {}};
    if (node->is_element()) {
      f.input += node->name();
      if (mode.id) f.input += node->get_attribute("id").value_or("");
      if (mode.class_) f.input += node->get_attribute("class").value_or("");
    } else if (node->is_text()) {
      if (mode.text) f.input += node->data();
      f.span = span_of(node->data());
    }
    stack.push_back(std::move(f));
  };

  push(const_cast<dom::Node*>(root));
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (dom::Node* child = top.next_child) {
      top.next_child = child->next_sibling();
      push(child);
      continue;
    }
    // Every child has been folded in: the node's own signature is ready.
    std::string signature;
    if (top.span.trimmed_bytes() >= MIN_TEXT_BYTES) signature = prefix + sha256_hex(top.input);
    visit(top.node, signature);
    TextSpan span = top.span;
    stack.pop_back();
    if (!stack.empty()) {
      Frame& parent = stack.back();
      parent.span = concat(parent.span, span);
      parent.input += signature;
    }
  }
}

std::string get_node_signature(const dom::Node* node, SignatureMode mode) {
  std::string result;
  for_each_node_signature(node, mode, [&](dom::Node* n, std::string_view signature) {
    if (n == node) result = signature;
  });
  return result;
}

}  // namespace treebrand
