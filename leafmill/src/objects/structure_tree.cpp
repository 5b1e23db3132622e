/*
 * Reads a PDF's logical structure tree into nested elements carrying a role, alt text, actual
 * text, language and marked-content references, then derives per-page role maps and tables from
 * them. parse_elements walks the root's /K kids through a Walker that charges each element and
 * reference against budgets in a shared WalkState: nodes_left, kid_visits_left, a depth limit and
 * a path of indirect ids used to catch cycles. Any limit that ends the walk early sets truncated.
 * build then numbers pages from 1, maps each page and MCID to an effective role, and gathers
 * tables from the same elements.
 */
#include "leafmill/structure_tree.hpp"

#include <algorithm>

#include "leafmill/text_utils.hpp"
#include "text/text.hpp"

namespace leafmill::structure_tree {

namespace {

using pdf::Object;
using pdf::ObjectId;
using Page = std::optional<ObjectId>;

// QPDF names carry their slash.
std::string name_text(Object name) {
  std::string n = name.getName();
  // Drops only the first character, so "/P" becomes "P", and an empty name stays empty instead of
  // failing on substr.
  return text::decode_utf8_lossy(std::string_view(n).substr(n.empty() ? 0 : 1));
}

// The value stored under `key`, not followed when it is a reference.
bool direct_type_is(Object dict, const char* key, const char* name) {
  if (!dict.hasKey(key)) return false;
  auto v = dict.getKey(key);
  // Only a direct name counts, so a dictionary whose /Type is a reference is not taken as MCR or
  // OBJR and falls through to the /S handling.
  return !v.isIndirect() && v.isName() && v.getName() == name;
}

bool is_mcr_dict(Object dict) { return direct_type_is(dict, "/Type", "/MCR"); }
bool is_objr_dict(Object dict) { return direct_type_is(dict, "/Type", "/OBJR"); }

Page get_page_ref(Object dict) {
  if (!dict.hasKey("/Pg")) return std::nullopt;
  auto pg = dict.getKey("/Pg");
  // Only an indirect /Pg yields an id, because pages are matched by object id in the page map; a
  // direct dictionary there gives no page.
  if (pg.isIndirect()) return pg.getObjGen();
  return std::nullopt;
}

std::optional<std::string> get_text_string(Object dict, const char* key) {
  if (!dict.hasKey(key)) return std::nullopt;
  auto v = dict.getKey(key);
  // Indirect strings are ignored just like non-strings, so the field stays empty.
  if (v.isIndirect() || !v.isString()) return std::nullopt;
  return text_utils::decode_text_string(v.getStringValue());
}

// The dictionary of a dictionary or stream kid.
std::optional<Object> kid_dict(Object obj) {
  if (obj.isDictionary()) return obj;
  if (obj.isStream()) return obj.getDict();
  return std::nullopt;
}

bool on_path(const WalkState& state, ObjectId id) {
  return std::find(state.path.begin(), state.path.end(), id) != state.path.end();
}

// A bare MCID, or an MCR outside any element, becomes a synthetic Span holding that single
// reference.
StructElement span_for(std::int64_t mcid, Page page) {
  StructElement e;
  e.role = StructRole::standard(StructRole::Kind::Span);
  e.mcids.push_back(McidRef{mcid, page});
  return e;
}

class Walker {
 public:
  Walker(const RoleMap& role_map, WalkState& state) : role_map_(role_map), state_(state) {}

  // One kid of the root.
  void process_kid_item(Object kid, Page page, std::vector<StructElement>& out) {
    // Checked before the kid is touched, so once the walk is stopped, every remaining root kid
    // only marks truncation.
    if (state_.nodes_left == 0 || state_.stopped) {
      state_.truncated = true;
      return;
    }
    along_path(kid, [&] { parse_kid(kid, page, out); });
  }

 private:
  void parse_kid(Object kid, Page& page, std::vector<StructElement>& out) {
    if (kid.isInteger()) {
      // Costs two nodes, one for the synthetic Span and one for its reference. With fewer left,
      // the whole walk stops instead of adding a Span with no reference.
      if (state_.nodes_left >= 2) {
        state_.nodes_left -= 2;
        out.push_back(span_for(kid.getIntValue(), page));
      } else {
        state_.truncated = true;
        state_.stopped = true;
      }
      return;
    }
    if (auto dict = kid_dict(kid)) parse_struct_element_dict(*dict, page, 0, out);
  }

  bool take_node() {
    if (state_.nodes_left == 0) {
      state_.truncated = true;
      return false;
    }
    --state_.nodes_left;
    return true;
  }

  // page is by reference: a /Pg met here replaces it for the rest of this element. Callers pass a
  // copy when siblings must keep their own page.
  void parse_struct_element_dict(Object dict, Page& page, int depth, std::vector<StructElement>& out) {
    if (depth >= MAX_DEPTH) {
      state_.truncated = true;
      return;
    }
    if (is_mcr_dict(dict)) {
      auto mcid = dict.getKey("/MCID");
      if (!mcid.isInteger()) return;
      if (state_.nodes_left < 2) {
        state_.truncated = true;
        state_.stopped = true;
        return;
      }
      state_.nodes_left -= 2;
      if (auto pg = get_page_ref(dict)) page = pg;
      out.push_back(span_for(mcid.getIntValue(), page));
      return;
    }
    if (is_objr_dict(dict)) return;
    auto s = dict.getKey("/S");
    if (!s.isName()) return;
    // The element is charged one node before any of its kids, so a budget of 1 still yields the
    // element with no references.
    if (!take_node()) return;

    StructElement element;
    element.role = StructRole::from_name_with_role_map(name_text(s), role_map_);
    if (auto pg = get_page_ref(dict)) page = pg;
    element.alt = get_text_string(dict, "/Alt");
    element.actual_text = get_text_string(dict, "/ActualText");
    element.lang = get_text_string(dict, "/Lang");

    auto k = dict.getKey("/K");
    if (k.isInteger()) {
      // A lone integer /K is one reference on the element's current page and costs one node.
      if (take_node()) element.mcids.push_back(McidRef{k.getIntValue(), page});
    } else if (k.isDictionary()) {
      if (is_mcr_dict(k)) {
        auto mcid = k.getKey("/MCID");
        if (mcid.isInteger() && take_node()) {
          if (auto pg = get_page_ref(k)) page = pg;
          element.mcids.push_back(McidRef{mcid.getIntValue(), page});
        }
      } else if (!is_objr_dict(k)) {
        recurse_struct_child(k, page, depth, element.children);
      }
    } else if (k.isArray()) {
      const int n = k.getArrayNItems();
      for (int i = 0; i < n; ++i) {
        // Each array entry uses one kid visit even when it adds nothing, which bounds the time
        // spent on long arrays of ignored or OBJR items.
        if (state_.nodes_left == 0 || state_.stopped || state_.kid_visits_left == 0) {
          state_.truncated = true;
          break;
        }
        --state_.kid_visits_left;
        auto item = k.getArrayItem(i);
        if (item.isInteger()) {
          if (take_node()) element.mcids.push_back(McidRef{item.getIntValue(), page});
        } else if (auto kd = kid_dict(item)) {
          if (is_mcr_dict(*kd)) {
            auto mcid = kd->getKey("/MCID");
            if (mcid.isInteger() && take_node()) {
              Page own = get_page_ref(*kd);
              // An MCR's own /Pg applies to that reference only. Later siblings still use the
              // element's page.
              element.mcids.push_back(McidRef{mcid.getIntValue(), own ? own : page});
            }
          } else if (!is_objr_dict(*kd)) {
            // A copy keeps a child's /Pg from changing the page seen by later siblings.
            Page copy = page;
            recurse_struct_child(item, copy, depth, element.children);
          }
        }
      }
    }
    // Pushed even when its kids were cut short, so partial content from a truncated walk is kept.
    out.push_back(std::move(element));
  }

  void recurse_struct_child(Object kid, Page& page, int depth, std::vector<StructElement>& out) {
    if (state_.nodes_left == 0 || state_.stopped) {
      state_.truncated = true;
      return;
    }
    auto dict = kid_dict(kid);
    if (!dict) return;
    // Depth grows by one per nested element, which is what MAX_DEPTH limits.
    along_path(kid, [&] { parse_struct_element_dict(*dict, page, depth + 1, out); });
  }

  // Visits a kid; one reached through a reference joins the current path while it is
  // walked, and one already on the path (a cycle) is skipped.
  template <class Visit>
  void along_path(Object kid, Visit&& visit) {
    // Direct objects are not tracked, since any cycle has to pass through a reference.
    if (!kid.isIndirect()) {
      visit();
      return;
    }
    const ObjectId id = kid.getObjGen();
    if (on_path(state_, id)) {
      state_.truncated = true;
      return;
    }
    // The path is a stack of ancestors only. An element shared by two branches is walked once per
    // branch; only a reference back to an ancestor counts as a cycle.
    state_.path.push_back(id);
    visit();
    state_.path.pop_back();
  }

  const RoleMap& role_map_;
  WalkState& state_;
};

// Grouping elements without meaning of their own (ISO 32000: NonStruct, Private, and Span as
// an inline run): their content reads with the role of the nearest ancestor that has one, so
// a heading whose text sits in a NonStruct child stays a heading. Roles arrive mapped already.
bool is_grouping(const StructRole& role) {
  using K = StructRole::Kind;
  return role.kind == K::NonStruct || role.kind == K::Private || role.kind == K::Span;
}

// Inline runs (a code word, a link, a quotation) inside a block of text are part of that block:
// a heading whose first word is a code name is still a heading, and a paragraph that opens
// with a link is still a paragraph. Outside such a block (a Code element holding a listing)
// they keep their own role; so do they in a list item or a table cell, which may hold a listing.
bool is_inline(const StructRole& role) {
  using K = StructRole::Kind;
  return role.kind == K::Code || role.kind == K::Link || role.kind == K::Reference || role.kind == K::Quote ||
         role.kind == K::Annot;
}

bool is_text_block(const StructRole& role) {
  using K = StructRole::Kind;
  switch (role.kind) {
    case K::H: case K::H1: case K::H2: case K::H3: case K::H4: case K::H5: case K::H6: case K::P: case K::Caption:
      return true;
    default:
      return false;
  }
}

// Depth is bounded by the walk that built the elements.
void collect_roles(const StructElement& element, const StructRole* inherited, const PageMap& page_map,
                   std::map<std::uint32_t, std::map<std::int64_t, StructRole>>& out) {
  // Example: H1 > NonStruct > Code. NonStruct takes H1, and Code then sees H1, a text block, so
  // its content is also read as H1. Top-level elements have no inherited role and keep their own.
  const bool takes_inherited =
      inherited && (is_grouping(element.role) || (is_inline(element.role) && is_text_block(*inherited)));
  const StructRole& role = takes_inherited ? *inherited : element.role;
  for (const auto& ref : element.mcids) {
    if (!ref.page) continue;
    auto found = page_map.find(*ref.page);
    if (found == page_map.end()) continue;
    // Keys are 1-based page number, then MCID. A later element in depth-first order overwrites an
    // earlier one for the same pair.
    out[found->second][ref.mcid] = role;
  }
  // Children receive the effective role, not the element's own, so inheritance carries through
  // nested groups.
  for (const auto& child : element.children) collect_roles(child, &role, page_map, out);
}

}  // namespace

std::optional<StructRole> StructRole::from_standard_name(std::string_view name) {
  // The index into STANDARD_ROLE_NAMES is taken as the Kind value, so the name order must match
  // the enum order.
  for (std::size_t i = 0; i < STANDARD_ROLE_NAMES.size(); ++i) {
    if (STANDARD_ROLE_NAMES[i] == name) return StructRole::standard(static_cast<Kind>(i));
  }
  return std::nullopt;
}

StructRole StructRole::from_name_with_role_map(std::string_view name, const RoleMap& role_map) {
  std::string_view current = name;
  // Standard names win before the map is consulted. With map {Heading: Title, Title: H1},
  // "Heading" goes to Title, then to H1, which is standard. A name missing from the map becomes
  // Custom under the last name reached.
  for (int lookups = 0;; ++lookups) {
    if (auto role = from_standard_name(current)) return *role;
    if (role_map.empty()) return StructRole{Kind::Custom, std::string(current)};
    auto found = role_map.find(current);
    if (found == role_map.end()) return StructRole{Kind::Custom, std::string(current)};
    // The 8th successful look-up ends the chain whatever it names (cyclic maps end here).
    if (lookups + 1 == MAX_ROLE_LOOKUPS) return StructRole{Kind::Custom, std::string(name)};
    current = found->second;
  }
}

std::string StructRole::debug_name() const {
  if (kind == Kind::Custom) return "Custom(" + custom + ")";
  return std::string(STANDARD_ROLE_NAMES[static_cast<std::size_t>(kind)]);
}

void StructTree::collect_mcid_roles(const std::vector<StructElement>& elements, const PageMap& page_map,
                                    std::map<std::uint32_t, std::map<std::int64_t, StructRole>>& out) {
  // With no pages, no reference can be numbered, so nothing is mapped.
  if (page_map.empty()) return;
  for (const auto& e : elements) collect_roles(e, nullptr, page_map, out);
}

void collect_mcids_recursive(const StructElement& element, const PageMap& page_map,
                             std::vector<std::pair<std::int64_t, std::uint32_t>>& out) {
  // References with no page, or with a page not in the document, are skipped. Pairs are (MCID,
  // 1-based page).
  for (const auto& ref : element.mcids) {
    if (!ref.page) continue;
    auto found = page_map.find(*ref.page);
    if (found != page_map.end()) out.emplace_back(ref.mcid, found->second);
  }
  for (const auto& child : element.children) collect_mcids_recursive(child, page_map, out);
}

void collect_rows(const std::vector<StructElement>& elements, const PageMap& page_map,
                  std::vector<StructTableRow>& rows) {
  using K = StructRole::Kind;
  for (const auto& e : elements) {
    switch (e.role.kind) {
      case K::THead:
      case K::TBody:
      case K::TFoot:
        // Row groups are flattened, so rows from THead, TBody and TFoot end up in one list in
        // document order.
        collect_rows(e.children, page_map, rows);
        break;
      case K::TR: {
        StructTableRow row;
        for (const auto& cell : e.children) {
          // Children other than TH and TD are skipped. A TR with no cells still adds an empty row.
          if (cell.role.kind != K::TH && cell.role.kind != K::TD) continue;
          StructTableCell c;
          c.is_header = cell.role.kind == K::TH;
          collect_mcids_recursive(cell, page_map, c.mcids);
          row.cells.push_back(std::move(c));
        }
        rows.push_back(std::move(row));
        break;
      }
      default:
        break;
    }
  }
}

std::vector<StructTable> collect_tables(const std::vector<StructElement>& elements, const PageMap& page_map) {
  std::vector<StructTable> tables;
  // Elements still to search, in document order.
  std::vector<const StructElement*> stack;
  // Pushed in reverse so that popping yields document order.
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) stack.push_back(&*it);
  while (!stack.empty()) {
    const StructElement* e = stack.back();
    stack.pop_back();
    if (e->role.kind != StructRole::Kind::Table) {
      // A Table's children are not pushed, so tables nested inside a table are not collected on
      // their own.
      for (auto it = e->children.rbegin(); it != e->children.rend(); ++it) stack.push_back(&*it);
      continue;
    }
    StructTable table;
    collect_rows(e->children, page_map, table.rows);
    const bool has_cell =
        std::any_of(table.rows.begin(), table.rows.end(), [](const StructTableRow& r) { return !r.cells.empty(); });
    // A table is kept only with at least two rows and at least one cell somewhere in them.
    if (table.rows.size() >= 2 && has_cell) tables.push_back(std::move(table));
  }
  return tables;
}

std::vector<StructElement> parse_elements(pdf::Document& document, WalkState& state) {
  std::vector<StructElement> out;
  try {
    auto catalog = document.catalog();
    if (!catalog || !catalog->hasKey("/StructTreeRoot")) return out;
    auto entry = catalog->getKey("/StructTreeRoot");
    if (!entry.isDictionary()) return out;
    Object root = entry;

    RoleMap role_map;
    auto rm = root.getKey("/RoleMap");
    if (rm.isDictionary()) {
      for (auto& [key, value] : rm.ditems()) {
        if (!value.isName()) continue;
        // Keys lose their slash in the same way as name_text, and non-name values are skipped.
        // emplace keeps the first entry when two keys decode to the same text.
        role_map.emplace(text::decode_utf8_lossy(std::string_view(key).substr(key.empty() ? 0 : 1)),
                         name_text(value));
      }
    }
    // The root's own id starts the path, so a kid that refers back to the root is treated as a
    // cycle.
    if (entry.isIndirect()) state.path.push_back(entry.getObjGen());
    // The root's /Pg, if any, is the starting page for every top-level kid.
    const Page page = get_page_ref(root);
    Walker walker(role_map, state);
    auto k = root.getKey("/K");
    if (k.isArray()) {
      const int n = k.getArrayNItems();
      for (int i = 0; i < n; ++i) {
        if (state.nodes_left == 0 || state.stopped || state.kid_visits_left == 0) {
          state.truncated = true;
          break;
        }
        --state.kid_visits_left;
        walker.process_kid_item(k.getArrayItem(i), page, out);
      }
    } else if (!k.isNull()) {
      walker.process_kid_item(k, page, out);
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory is passed on rather than treated as damage.
    throw;
  } catch (const std::exception&) {
    // A damaged object ends the walk; what was read stays.
  }
  return out;
}

StructureResult build(pdf::Document& document) {
  StructureResult result;
  WalkState state;
  result.elements = parse_elements(document, state);
  result.truncated = state.truncated;
  // With no elements there are no roles or tables to derive, but the truncated flag is still
  // reported.
  if (result.elements.empty()) return result;
  PageMap page_map;
  const auto& pages = document.pages();
  // Page numbers start at 1. If the same page id appears twice, emplace keeps its first number.
  for (std::size_t i = 0; i < pages.size(); ++i) page_map.emplace(pages[i], static_cast<std::uint32_t>(i + 1));
  StructTree tree;
  StructTree::collect_mcid_roles(result.elements, page_map, tree.roles);
  // The tree is set only when at least one reference mapped to a page.
  if (!tree.roles.empty()) result.tree = std::move(tree);
  result.tables = collect_tables(result.elements, page_map);
  return result;
}

}  // namespace leafmill::structure_tree
