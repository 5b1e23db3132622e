// The login command: shows the sign-in link, opens it unless told not to, waits
// for the web site to hand out a key and saves it for later cloud calls.
#include <cstdio>

#include <fmt/format.h>

#include "cloud/cloud.hpp"
#include "cloud/constants.hpp"
#include "commands/commands.hpp"
#include "login/login.hpp"
#include "text/text.hpp"

namespace commands {

namespace {

// Each line reaches a pipe at once: the user needs the link while we wait.
void say(std::FILE* stream, std::string_view line) {
  fmt::print(stream, "{}\n", line);
  std::fflush(stream);
}

}  // namespace

boost::asio::awaitable<std::uint8_t> login(cli::Login command) {
  // Waiting ten minutes for a sign-in that cannot reach this machine helps nobody.
  if (cloud::Cloud::from_env().mode == cloud::CloudMode::Off) {
    say(stderr, cloud::LOGIN_OFF);
    co_return 1;
  }
  auto session = login::LoginSession::start();
  if (!session) {
    say(stderr, session.error());
    co_return 1;
  }
  say(stdout, login::SIGN_IN);
  say(stdout, fmt::format(fmt::runtime(login::LINK_LINE), session->link()));
  bool opened = false;
  if (!command.no_browser) opened = co_await login::open_browser(session->link());
  say(stdout, opened ? login::BROWSER_OPENS : login::OPEN_IT);

  auto signed_in = co_await session->wait(login::WAIT_LIMIT);
  if (!signed_in) {
    say(stderr, signed_in.error());
    co_return 1;
  }
  auto path = login::save(*signed_in);
  if (!path) {
    say(stderr, fmt::format(fmt::runtime(login::NOT_SAVED), path.error()));
    co_return 1;
  }
  const std::string shown = text::decode_utf8_lossy(*path);
  if (signed_in->team_name) {
    say(stdout, fmt::format(fmt::runtime(login::SAVED_FOR_TEAM), *signed_in->team_name, shown));
  } else {
    say(stdout, fmt::format(fmt::runtime(login::SAVED), shown));
  }
  co_return 0;
}

}  // namespace commands
