/*
 * Defines the program's command line with CLI11 and turns a successful parse into a typed Command
 * inside a Cli. Definition::build registers the subcommands and options, binding each to raw text
 * storage keyed "subcommand.field". After CLI11 has parsed, fill reads that storage back,
 * validates numbers with parse_decimal and folds in environment variables through the injected
 * EnvLookup. try_parse reports help, version and usage errors as a ParseExit holding an exit
 * status and the text for stdout and stderr, and parse prints that text and exits.
 */
#include "cli.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "text/text.hpp"

namespace cli {

namespace {

constexpr const char* ABOUT = "Scrape, crawl and map the web from your own machine.";
// These variables are read through the EnvLookup both when the help text is built and as fallback
// values. ENV_BROWSER also makes a run without arguments parse instead of printing help.
constexpr const char* ENV_BROWSER = "TIDEWRACK_LOCAL_BROWSER";
constexpr const char* ENV_USER_AGENT = "TIDEWRACK_LOCAL_USER_AGENT";
constexpr const char* ENV_TOKEN = "TIDEWRACK_LOCAL_TOKEN";
constexpr const char* ENV_ALLOW_PRIVATE = "TIDEWRACK_LOCAL_ALLOW_PRIVATE";

// A usage error found after CLI11 has parsed.
struct UsageError {
  std::string message;
};

// Decimal digits only, within [0, max]. CLI11's own integer parsing goes
// through strtoull, which takes "0x10", octal "010", leading blanks and "-1".
std::optional<std::uint64_t> parse_decimal(const std::string& s, std::uint64_t max) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // This rejects overflow before multiplying, since v*10+d <= max exactly when v <= (max-d)/10;
    // with max 65535 and v 6553, d 5 passes (65530/10 is 6553) and d 6 fails (65529/10 is 6552).
    // Leading zeros are accepted, so "007" gives 7.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Positionals are shown as <NAME> (with "..." when they take several values).
class HelpFormatter : public CLI::Formatter {
 public:
  // Named options keep CLI11's rendering; the positional "urls" renders as "<URLS>...".
  std::string make_option_name(const CLI::Option* opt, bool is_positional) const override {
    if (!is_positional) return CLI::Formatter::make_option_name(opt, false);
    std::string name = "<" + text::ascii_upper(opt->get_name(true, false)) + ">";
    if (opt->get_expected_max() > 1) name += "...";
    return name;
  }
  // Optional entries are bracketed, so the help subcommand's optional argument shows as
  // "[<SUBCOMMAND>]" while the always-required positionals stay bare.
  std::string make_option_usage(const CLI::Option* opt) const override {
    std::string usage = make_option_name(opt, true);
    return opt->get_required() ? usage : "[" + usage + "]";
  }
};

// The definition with its text storage: values are typed after parsing.
struct Definition {
  // Only a reference to the lookup is kept, so the lookup must outlive the Definition; try_parse
  // keeps both within one call.
  explicit Definition(const EnvLookup& env_lookup) : env(env_lookup) {}

  const EnvLookup& env;
  CLI::App app{ABOUT, PROGRAM_NAME};
  // CLI11 treats an empty returned string as a pass and any other string as the error message.
  CLI::Validator utf8{[](std::string& s) { return text::is_valid_utf8(s) ? std::string() : std::string("invalid UTF-8"); },
                      "", "UTF-8"};

  // Storage. std::map keeps references stable.
  std::map<std::string, std::string> texts;
  std::map<std::string, std::vector<std::string>> lists;
  std::map<std::string, bool> flags;
  std::map<std::string, CLI::Option*> options;
  std::map<std::string, CLI::App*> subs;
  std::map<const CLI::App*, std::set<std::string>> flag_names;  // "--name" of each flag
  // Set only by build, and try_parse dereferences it, so build must run before the parse.
  CLI::App* help_sub = nullptr;
  std::string help_target;

  // Builds the value column of the help. For example, ("TIMEOUT", "30000", nullptr) gives
  // "<TIMEOUT> [default: 30000]". With an env name it also shows the variable's current value when
  // set, read at build time.
  std::string decorate(const std::string& value_name, const std::optional<std::string>& def, const char* env_name) {
    std::string t;
    if (!value_name.empty()) t = "<" + value_name + ">";
    if (def) t += fmt::format(" [default: {}]", *def);
    if (env_name) {
      auto v = env(env_name);
      t += v ? fmt::format(" [env: {}={}]", env_name, *v) : fmt::format(" [env: {}]", env_name);
    }
    return t;
  }

  // Produces keys such as "scrape.timeout"; keys stay distinct only because the app name and the
  // subcommand names differ.
  static std::string key(CLI::App* sub, const std::string& field) { return sub->get_name() + "." + field; }

  // One value; `utf8_text` is false for paths and for numbers (checked later).
  CLI::Option* option(CLI::App* sub, const std::string& field, const std::string& names, const std::string& help,
                      std::optional<std::string> def = std::nullopt, const char* env_name = nullptr,
                      bool utf8_text = true) {
    auto k = key(sub, field);
    // texts[k] creates the map entry that CLI11 writes into by reference. The default shown in
    // help is never given to CLI11: fill takes defaults from the Command structs.
    auto* o = sub->add_option(names, texts[k], help);
    // Giving the option twice is a parse error rather than a silent override.
    o->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    o->option_text(decorate(text::ascii_upper(field), def, env_name));
    if (utf8_text) o->check(utf8);
    options[k] = o;
    return o;
  }

  CLI::Option* repeatable(CLI::App* sub, const std::string& field, const std::string& names, const std::string& help,
                          std::optional<std::string> def = std::nullopt) {
    auto k = key(sub, field);
    auto* o = sub->add_option(names, lists[k], help);
    // Each occurrence takes exactly one value, so "--include a b" does not swallow "b". TakeAll
    // then keeps every occurrence in order.
    o->allow_extra_args(false);
    o->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    o->option_text(decorate(text::ascii_upper(field), def, nullptr) + " ...");
    o->check(utf8);
    options[k] = o;
    return o;
  }

  CLI::Option* positional(CLI::App* sub, const std::string& field, const std::string& help, bool several = false) {
    auto k = key(sub, field);
    // Several values bind to lists, and one value binds to texts; fill must read from the matching
    // map.
    CLI::Option* o = several ? sub->add_option(field, lists[k], help) : sub->add_option(field, texts[k], help);
    o->required();
    o->check(utf8);
    // A single space blanks the type column that CLI11 would otherwise print.
    o->option_text(" ");
    options[k] = o;
    return o;
  }

  CLI::Option* flag(CLI::App* sub, const std::string& field, const std::string& names, const std::string& help,
                    const char* env_name = nullptr) {
    auto k = key(sub, field);
    auto* o = sub->add_flag(names, flags[k], help);
    o->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    // Records every long name with its dashes for flag_with_value, which only sees the raw
    // arguments.
    for (const std::string& name : o->get_lnames()) flag_names[sub].insert("--" + name);
    if (env_name) o->option_text(decorate("", std::nullopt, env_name));
    options[k] = o;
    return o;
  }

  void browser_option(CLI::App* sub) {
    // Registered on the top-level app and on every subcommand, so --browser is accepted before or
    // after the subcommand name.
    option(sub, "browser", "--browser", "When to use the local Chrome for JavaScript pages: auto, never or always",
           std::string("auto"), ENV_BROWSER);
  }

  CLI::App* subcommand(const std::string& name, const std::string& about) {
    auto* sub = app.add_subcommand(name, about);
    // The subs map drives both the lookup of the chosen subcommand and the help target lookup;
    // "help" is added outside it, so "help help" is unrecognized.
    subs[name] = sub;
    return sub;
  }

  void build() {
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_help_flag("-h,--help", "Print help");
    app.set_version_flag("-V,--version", fmt::format("{} {}", PROGRAM_NAME, VERSION), "Print version");
    // Exactly one subcommand must appear, and "help" counts as that one.
    app.require_subcommand(1);
    browser_option(&app);

    auto* s = subcommand("scrape", "Scrape one or more URLs and print Tidewrack-shaped JSON");
    positional(s, "urls", "One or more URLs", true);
    repeatable(s, "format", "-f,--format", "Comma-separated formats: markdown, html, rawHtml, links",
               std::string("markdown"))
        ->delimiter(',');
    flag(s, "full_page", "--full-page", "Keep navigation, headers and footers instead of main content only");
    flag(s, "markdown", "--markdown", "Print only the markdown, not the JSON envelope");
    // Numeric options skip the UTF-8 check because number() rejects any non-digit with its own
    // message.
    option(s, "timeout", "--timeout", "Per-page timeout in milliseconds", std::string("30000"), nullptr, false);
    option(s, "concurrency", "-c,--concurrency", "How many URLs to fetch at once", std::string("16"), nullptr, false);
    flag(s, "public_only", "--public-only", "Refuse localhost and private-network targets");
    option(s, "user_agent", "--user-agent", "Override the User-Agent header", std::nullopt, ENV_USER_AGENT);
    browser_option(s);

    auto* c = subcommand("crawl", "Crawl a site from a start URL");
    positional(c, "url", "The page the crawl starts from");
    option(c, "limit", "-l,--limit", "Maximum pages", std::string("100"), nullptr, false);
    option(c, "max_depth", "--max-depth", "How many links deep to follow", std::nullopt, nullptr, false);
    flag(c, "entire_domain", "--entire-domain", "Follow links anywhere on the site, not only under the start path");
    repeatable(c, "include_paths", "--include", "Regex a URL path must match. Repeatable");
    repeatable(c, "exclude_paths", "--exclude", "Regex that skips a URL path. Repeatable");
    option(c, "concurrency", "-c,--concurrency", "Pages fetched at once", std::nullopt, nullptr, false);
    option(c, "out", "-o,--out", "Write one markdown file per page into this directory", std::nullopt, nullptr, false);
    flag(c, "ignore_robots", "--ignore-robots", "Do not read robots.txt");
    flag(c, "public_only", "--public-only", "Refuse localhost and private-network targets");
    browser_option(c);

    auto* m = subcommand("map", "List a site's URLs from its sitemaps and start page");
    positional(m, "url", "The site to map, by any of its pages");
    option(m, "search", "--search", "Only URLs containing this text");
    option(m, "limit", "-l,--limit", "Maximum URLs", std::string("5000"), nullptr, false);
    browser_option(m);

    auto* se = subcommand("search", "Search the web through Tidewrack cloud");
    positional(se, "query", "What to search the web for");
    option(se, "limit", "-l,--limit", "Maximum results", std::string("5"), nullptr, false);
    browser_option(se);

    auto* f = subcommand("find-tools", "Find Vaultmere data providers on Tidewrack cloud");
    positional(f, "query", "What data you need, in plain words");
    option(f, "limit", "-l,--limit", "Maximum providers", std::string("10"), nullptr, false);
    browser_option(f);

    auto* d = subcommand("data", "Run a Vaultmere data provider on Tidewrack cloud");
    positional(d, "provider", "The data provider, as find-tools names it");
    positional(d, "capability", "The provider's capability to run");
    option(d, "options", "--options", "The capability's options as JSON", std::string("{}"));
    browser_option(d);

    auto* l = subcommand("login", "Sign in to Tidewrack in the browser. One step: the key is saved for you");
    flag(l, "no_browser", "--no-browser", "Print the link instead of opening the browser");
    browser_option(l);

    auto* mc = subcommand("mcp", "Run as an MCP server over stdio, for AI agents");
    flag(mc, "public_only", "--public-only", "Refuse localhost and private-network targets");
    browser_option(mc);

    auto* i = subcommand("init", "Add Tidewrack to the AI coding tools on this machine");
    repeatable(i, "agents", "--agent", "Only set up this tool. Repeatable. Default: every tool found");
    flag(i, "dry_run", "--dry-run", "Show what would change without writing anything");
    browser_option(i);

    auto* sv = subcommand("serve", "Serve the Tidewrack HTTP API (scrape, crawl, map) on one port");
    option(sv, "host", "--host", "Address to listen on", std::string("127.0.0.1"));
    option(sv, "port", "-p,--port", "Port to listen on", std::string("3002"), nullptr, false);
    option(sv, "token", "--token", "Bearer token clients must send. Required when --host is not loopback",
           std::nullopt, ENV_TOKEN);
    repeatable(sv, "allowed_hosts", "--allowed-host", "Extra hostname accepted in the Host header. Repeatable");
    flag(sv, "allow_private", "--allow-private", "Let API callers scrape localhost and private-network targets",
         ENV_ALLOW_PRIVATE);
    option(sv, "user_agent", "--user-agent", "Override the User-Agent header", std::nullopt, ENV_USER_AGENT);
    browser_option(sv);

    help_sub = app.add_subcommand("help", "Print this message or the help of the given subcommand");
    help_sub->add_option("subcommand", help_target, "The subcommand whose help to print")->check(utf8);
  }

  // CLI11 takes "--flag=false" (and "=0", "=true") as a value for the flag; a flag
  // here is only ever given bare, so an attached value is a usage error.
  std::optional<std::string> flag_with_value(const std::vector<std::string>& args, const CLI::App* chosen) const {
    auto names = flag_names.find(chosen);
    if (names == flag_names.end()) return std::nullopt;
    // Scans the raw arguments after the program name up to "--". Only long "--name=value" forms of
    // the chosen subcommand's flags count; for example "--dry-run=false" is refused.
    for (std::size_t i = 1; i < args.size(); ++i) {
      const std::string& arg = args[i];
      if (arg == "--") break;
      const auto equals = arg.find('=');
      if (!arg.starts_with("--") || equals == std::string::npos) continue;
      const std::string name = arg.substr(0, equals);
      if (names->second.contains(name))
        return fmt::format("unexpected value '{}' for '{}': it takes no value", arg.substr(equals + 1), name);
    }
    return std::nullopt;
  }

  // --- typed values -------------------------------------------------------

  bool given(CLI::App* sub, const std::string& field) { return options.at(key(sub, field))->count() > 0; }

  // The command line's text, else the environment variable's (also when empty).
  std::optional<std::string> text_value(CLI::App* sub, const std::string& field, const char* env_name = nullptr) {
    if (given(sub, field)) return texts.at(key(sub, field));
    if (env_name) {
      if (auto v = env(env_name)) {
        // Text from the command line was checked by the utf8 validator, but environment text
        // arrives unchecked, so it is validated here.
        if (!text::is_valid_utf8(*v)) throw UsageError{fmt::format("invalid UTF-8 in {}", env_name)};
        return v;
      }
    }
    return std::nullopt;
  }

  std::string text_or(CLI::App* sub, const std::string& field, std::string def) {
    // Reads the command line only; no environment variable applies.
    return text_value(sub, field).value_or(std::move(def));
  }

  std::optional<std::uint64_t> number(CLI::App* sub, const std::string& field, const std::string& option_name,
                                      std::uint64_t max) {
    // Absent gives nullopt, so the caller keeps its struct's default.
    if (!given(sub, field)) return std::nullopt;
    const auto& t = texts.at(key(sub, field));
    auto v = parse_decimal(t, max);
    if (!v)
      throw UsageError{fmt::format("invalid value '{}' for '{}': expected a whole number from 0 to {}", t,
                                   option_name, max)};
    return v;
  }

  std::vector<std::string> list(CLI::App* sub, const std::string& field) { return lists.at(key(sub, field)); }

  bool flag_value(CLI::App* sub, const std::string& field) { return flags.at(key(sub, field)); }

  // Dispatches on the subcommand name. Serve is the fall-through and is reached only for "serve",
  // the one name in subs not handled above, because "help" is handled before fill.
  Command fill(CLI::App* sub) {
    constexpr auto SIZE_MAX_ = std::numeric_limits<std::size_t>::max();
    constexpr auto U64_MAX = std::numeric_limits<std::uint64_t>::max();
    constexpr auto U32_MAX = std::numeric_limits<std::uint32_t>::max();
    const std::string name = sub->get_name();
    if (name == "scrape") {
      Scrape c;
      c.urls = list(sub, "urls");
      if (given(sub, "format")) c.format = list(sub, "format");
      c.full_page = flag_value(sub, "full_page");
      c.markdown = flag_value(sub, "markdown");
      c.timeout = number(sub, "timeout", "--timeout", U64_MAX).value_or(c.timeout);
      c.concurrency = number(sub, "concurrency", "--concurrency", SIZE_MAX_).value_or(c.concurrency);
      c.public_only = flag_value(sub, "public_only");
      c.user_agent = text_value(sub, "user_agent", ENV_USER_AGENT);
      return c;
    }
    if (name == "crawl") {
      Crawl c;
      c.url = texts.at(key(sub, "url"));
      c.limit = number(sub, "limit", "--limit", SIZE_MAX_).value_or(c.limit);
      // Capping at U32_MAX makes the narrowing cast lossless; the same holds for limit below and
      // for port with 65535.
      if (auto v = number(sub, "max_depth", "--max-depth", U32_MAX)) c.max_depth = static_cast<std::uint32_t>(*v);
      c.entire_domain = flag_value(sub, "entire_domain");
      c.include_paths = list(sub, "include_paths");
      c.exclude_paths = list(sub, "exclude_paths");
      if (auto v = number(sub, "concurrency", "--concurrency", SIZE_MAX_)) c.concurrency = *v;
      if (given(sub, "out")) c.out = std::filesystem::path(texts.at(key(sub, "out")));
      c.ignore_robots = flag_value(sub, "ignore_robots");
      c.public_only = flag_value(sub, "public_only");
      return c;
    }
    if (name == "map") {
      Map c;
      c.url = texts.at(key(sub, "url"));
      c.search = text_value(sub, "search");
      c.limit = number(sub, "limit", "--limit", SIZE_MAX_).value_or(c.limit);
      return c;
    }
    if (name == "search" || name == "find-tools") {
      // Each default limit comes from a default-constructed struct, so the help's "[default: ...]"
      // text must be kept in step with those structs by hand.
      std::uint32_t def = name == "search" ? Search{}.limit : FindTools{}.limit;
      auto query = texts.at(key(sub, "query"));
      auto limit = static_cast<std::uint32_t>(number(sub, "limit", "--limit", U32_MAX).value_or(def));
      if (name == "search") return Search{query, limit};
      return FindTools{query, limit};
    }
    if (name == "data") {
      Data c;
      c.provider = texts.at(key(sub, "provider"));
      c.capability = texts.at(key(sub, "capability"));
      c.options = text_or(sub, "options", c.options);
      return c;
    }
    if (name == "login") return Login{flag_value(sub, "no_browser")};
    if (name == "mcp") return Mcp{flag_value(sub, "public_only")};
    if (name == "init") return Init{list(sub, "agents"), flag_value(sub, "dry_run")};
    Serve c;
    c.host = text_or(sub, "host", c.host);
    c.port = static_cast<std::uint16_t>(number(sub, "port", "--port", 65535).value_or(c.port));
    c.token = text_value(sub, "token", ENV_TOKEN);
    c.allowed_hosts = list(sub, "allowed_hosts");
    c.allow_private = flag_value(sub, "allow_private");
    // The flag wins when given. Otherwise the variable must be exactly "true" or "false", so a
    // value such as "1" is a usage error.
    if (!given(sub, "allow_private")) {
      if (auto v = env(ENV_ALLOW_PRIVATE)) {
        if (*v == "true")
          c.allow_private = true;
        else if (*v == "false")
          c.allow_private = false;
        else
          throw UsageError{
              fmt::format("invalid value '{}' for {}: expected 'true' or 'false'", *v, ENV_ALLOW_PRIVATE)};
      }
    }
    c.user_agent = text_value(sub, "user_agent", ENV_USER_AGENT);
    return c;
  }
};

std::string usage_report(const std::string& message) {
  return fmt::format("error: {}\n\nFor more information, try '--help'.\n", message);
}

}  // namespace

// Indexes by the variant's alternative, so NAMES must list the subcommands in the same order as
// Command's alternatives.
const char* command_name(const Command& command) {
  static constexpr const char* NAMES[] = {"scrape", "crawl", "map",   "search", "find-tools",
                                          "data",   "login", "mcp",   "init",   "serve"};
  return NAMES[command.index()];
}

// An unset variable gives nullopt, while a set but empty one gives an empty string, which
// text_value returns as a value.
std::optional<std::string> process_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::expected<Cli, ParseExit> Cli::try_parse(const std::vector<std::string>& args, const EnvLookup& env) {
  // A fresh Definition per call keeps the storage maps from leaking values between parses.
  Definition def(env);
  def.build();

  // No argument at all shows the help instead of a parse, unless the browser
  // variable is set: it counts as an argument, so the subcommand is missing.
  if (args.size() <= 1 && !env(ENV_BROWSER)) return std::unexpected(ParseExit{2, "", def.app.help()});

  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  // Reached only when ENV_BROWSER is set with no arguments, so CLI11 still gets a program name and
  // then reports the missing subcommand.
  if (argv.empty()) argv.push_back(PROGRAM_NAME);
  try {
    def.app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    return std::unexpected(ParseExit{0, def.app.help(), ""});
  } catch (const CLI::CallForVersion& e) {
    return std::unexpected(ParseExit{0, std::string(e.what()) + "\n", ""});
  } catch (const CLI::ParseError& e) {
    // A word where the subcommand belongs is reported as what it is.
    if (def.app.get_subcommands().empty() && !def.app.remaining().empty()) {
      const std::string word = def.app.remaining().front();
      if (!word.starts_with("-"))
        return std::unexpected(ParseExit{2, "", usage_report(fmt::format("unrecognized subcommand '{}'", word))});
    }
    return std::unexpected(ParseExit{2, "", usage_report(e.what())});
  }

  // "help" alone prints the main help, while "help crawl" prints that subcommand's help with the
  // program name as prefix.
  if (def.help_sub->parsed()) {
    if (def.help_target.empty()) return std::unexpected(ParseExit{0, def.app.help(), ""});
    auto it = def.subs.find(def.help_target);
    if (it == def.subs.end())
      return std::unexpected(ParseExit{2, "", usage_report(fmt::format("unrecognized subcommand '{}'", def.help_target))});
    return std::unexpected(ParseExit{0, it->second->help(PROGRAM_NAME), ""});
  }

  CLI::App* chosen = nullptr;
  // At most one subcommand parses under require_subcommand(1), so the last match in map order is
  // the only one.
  for (auto& [name, sub] : def.subs)
    if (sub->parsed()) chosen = sub;
  if (!chosen) return std::unexpected(ParseExit{2, "", usage_report("a subcommand is required")});
  if (auto refused = def.flag_with_value(args, chosen)) return std::unexpected(ParseExit{2, "", usage_report(*refused)});

  try {
    // fill and text_value can throw UsageError, which becomes status 2 below. The browser comes
    // from the subcommand's --browser, then the top-level --browser, then ENV_BROWSER, then
    // "auto".
    Cli cli{.browser = "auto", .command = def.fill(chosen)};
    if (auto b = def.text_value(chosen, "browser"))
      cli.browser = *b;
    else if (auto top = def.text_value(&def.app, "browser", ENV_BROWSER))
      cli.browser = *top;
    return cli;
  } catch (const UsageError& e) {
    return std::unexpected(ParseExit{2, "", usage_report(e.message)});
  }
}

Cli Cli::parse(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto parsed = try_parse(args);
  if (parsed) return std::move(*parsed);
  // On failure both texts are printed and flushed before std::exit, which never returns, so the
  // function returns only a parsed Cli.
  std::fputs(parsed.error().out.c_str(), stdout);
  std::fputs(parsed.error().err.c_str(), stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(parsed.error().status);
}

}  // namespace cli
