# shellcheck shell=bash
# Sourced by the scripts: installs the Debian packages a step needs.

# require_packages PACKAGE...: installs the packages that are not installed,
# with apt-get as root (running 'apt-get update' once); elsewhere names them
# and stops.
require_packages() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  ((${#missing[@]} == 0)) && return 0
  if [[ $(id -u) != 0 ]]; then
    echo "Missing Debian packages: ${missing[*]} (install them with apt-get)" >&2
    exit 1
  fi
  if [[ -z "${APT_UPDATED:-}" ]]; then
    apt-get update -qq
    export APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}
