#!/bin/sh
# scripts/setup-debian when npm is missing or its registry is out of reach:
# it says why (the CA bundle behind a TLS-inspecting proxy included) and
# succeeds, since the bench page is optional. Every package counts as
# installed and npm is a stand-in, so nothing is installed or fetched.
set -eu
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/repo/scripts" "$work/repo/tools/omra/web"
cp "$source/scripts/setup-debian" "$work/repo/scripts/"
cp "$source/tools/omra/web/package-lock.json" "$work/repo/tools/omra/web/"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/dpkg"
chmod +x "$work/bin/dpkg"
fail=0
expect() {  # name, what the output must hold
  if ! grep -q "$2" "$work/out"; then
    echo "FAIL $1: no '$2' in:"; cat "$work/out"; fail=1
  fi
}
# npm not there at all (the short layer installs none): a PATH of only the
# commands setup needs.
mkdir "$work/nonpm"
for c in sh dirname mktemp rm grep tail id cat; do ln -s "$(command -v $c)" "$work/nonpm/$c"; done
ln -s "$work/bin/dpkg" "$work/nonpm/dpkg"
if ! PATH=$work/nonpm sh "$work/repo/scripts/setup-debian" >"$work/out" 2>&1; then
  echo "FAIL without npm: setup failed"; cat "$work/out"; fail=1
fi
expect "without npm" "npm is not installed"
expect "without npm" "omra serve) is left out"

# A TLS-inspecting proxy.
cat >"$work/bin/npm" <<'NPM'
#!/bin/sh
echo "npm ERR! code SELF_SIGNED_CERT_IN_CHAIN" >&2
echo "npm ERR! errno SELF_SIGNED_CERT_IN_CHAIN" >&2
exit 1
NPM
chmod +x "$work/bin/npm"
if ! PATH=$work/bin:/usr/bin:/bin sh "$work/repo/scripts/setup-debian" >"$work/out" 2>&1; then
  echo "FAIL behind a proxy: setup failed"; cat "$work/out"; fail=1
fi
expect "behind a proxy" "SELF_SIGNED_CERT_IN_CHAIN"
expect "behind a proxy" "npm config set cafile"
expect "behind a proxy" "NODE_EXTRA_CA_CERTS"

# No network.
printf '#!/bin/sh\necho "npm ERR! code ENOTFOUND" >&2\nexit 1\n' >"$work/bin/npm"
PATH=$work/bin:/usr/bin:/bin sh "$work/repo/scripts/setup-debian" >"$work/out" 2>&1 || fail=1
expect "offline" "cannot be reached"

# The layers: the short list holds no cross compiler, browser or npm.
short=$(sh "$work/repo/scripts/setup-debian" --list)
all=$(sh "$work/repo/scripts/setup-debian" --all --list)
for p in chromium g++-mingw-w64-i686 clang doxygen nodejs; do
  case " $short " in *" $p "*) echo "FAIL short list holds $p"; fail=1 ;; esac
  case " $all " in *" $p "*) ;; *) echo "FAIL --all lacks $p"; fail=1 ;; esac
done
exit $fail
