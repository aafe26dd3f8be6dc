#!/usr/bin/env bash
# Installs what the build needs, idempotently: Debian packages that are
# missing, then the pinned tree-sitter sources from package-lock.json.
set -euo pipefail
cd "$(dirname "$0")/.."

# Tools are checked by command (Node.js may come from outside Debian, with npm
# bundled), libraries by package.
declare -A tool_package=([g++]=g++ [cmake]=cmake [make]=make [patch]=patch [git]=git [node]=nodejs
                         [npm]=npm [clang]=clang)
libraries=(libtomlplusplus-dev nlohmann-json3-dev libfmt-dev libcli11-dev
           libgtest-dev libbenchmark-dev)
missing=()
for tool in "${!tool_package[@]}"; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("${tool_package[$tool]}")
done
for p in "${libraries[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# node_modules is rebuilt only when the lock file changed since the last install.
stamp=node_modules/.lineage-ledger-lock
if [[ ! -f $stamp ]] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --ignore-scripts --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
