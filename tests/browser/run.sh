#!/bin/sh
# Runs the browser tests with the real Chromium: in a fresh network namespace with only
# loopback (Chrome's own background requests cannot leave the machine), and, when started as
# root, as the unprivileged user tidewrack-test, since Chrome's sandbox refuses root. The
# programs and pages are copied to a folder that user can reach.
#   run.sh BUILD_DIR SOURCE_DIR [gtest arguments...]
set -u
build=$1
source=$2
shift 2
user=tidewrack-test
chrome=/usr/lib/chromium/chromium

fail() {
  echo "browser tests: $*" >&2
  exit 1
}

[ -x "$chrome" ] || fail "$chrome is missing (install the Debian package chromium)"
stage=$(mktemp -d /tmp/tidewrack-browser.XXXXXX) || fail "cannot make a staging folder"
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/home" "$stage/tmp"
cp "$build/tests/browser_tests" "$build/tests/browser-probe" "$build/src/tidewrack-local" "$stage/" \
  || fail "cannot copy the programs"
cp -r "$source/tests/browser/pages" "$stage/pages" || fail "cannot copy the pages"
cat > "$stage/chrome-wrapper" <<WRAPPER
#!/bin/sh
# Logs each start, then becomes Chrome (fds 3 and 4 stay open across exec).
printf 'pid %s\n' "\$\$" >> "\${TW_CHROME_LOG:-/dev/null}"
for a in "\$@"; do printf 'arg %s\n' "\$a" >> "\${TW_CHROME_LOG:-/dev/null}"; done
exec $chrome "\$@"
WRAPPER
chmod 755 "$stage" "$stage/chrome-wrapper"
chmod -R a+rX "$stage"

if [ "$(id -u)" -eq 0 ]; then
  if ! id -u "$user" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" \
      || fail "cannot create the user $user"
  fi
  chown "$user:" "$stage/home" "$stage/tmp" || fail "cannot hand the test folders to $user"
  unshare --net true 2>/dev/null || fail "cannot make a network namespace (unshare --net)"
  TW_STAGE=$stage TW_USER=$user exec unshare --net sh -c '
    ip link set lo up || { echo "browser tests: cannot bring up loopback in the namespace" >&2; exit 1; }
    cd "$TW_STAGE"
    TW_BROWSER_DIR=$TW_STAGE TMPDIR=$TW_STAGE/tmp ./browser_tests --gtest_filter="BrowserAsRoot.*" "$@" || exit 1
    rm -rf "$TW_STAGE/tmp/"* 
    exec setpriv --reuid="$TW_USER" --regid="$TW_USER" --init-groups \
      env HOME="$TW_STAGE/home" TMPDIR="$TW_STAGE/tmp" TW_BROWSER_DIR="$TW_STAGE" PATH=/usr/sbin:/usr/bin:/sbin:/bin \
      ./browser_tests --gtest_filter="-BrowserAsRoot.*" "$@"
  ' sh "$@"
else
  # Not root: a user namespace of our own gives the network namespace; Chrome nests its
  # sandbox inside it.
  chmod 700 "$stage/home" "$stage/tmp"
  unshare --user --map-current-user --net true 2>/dev/null \
    || fail "cannot make a network namespace (unshare --user --map-current-user --net)"
  TW_STAGE=$stage exec unshare --user --map-current-user --net sh -c '
    ip link set lo up || { echo "browser tests: cannot bring up loopback in the namespace" >&2; exit 1; }
    cd "$TW_STAGE"
    HOME="$TW_STAGE/home" TMPDIR="$TW_STAGE/tmp" TW_BROWSER_DIR="$TW_STAGE" ./browser_tests "$@"
  ' sh "$@"
fi
