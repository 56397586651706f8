# Sourced by the CI steps (from the repository root).
#
# ensure_packages WHAT PACKAGE...: installs the Debian packages that are not
# installed yet when run as root; otherwise prints the command that would and
# exits. WHAT names the work they are for. A package of the i386 architecture
# in the list has that architecture added first.
ensure_packages() {
  local what="$1"
  shift
  local missing=()
  local foreign=0
  for package in "$@"; do
    [[ "$package" == *:i386 ]] && foreign=1
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}" >&2
    [ "$foreign" -eq 1 ] && dpkg --add-architecture i386
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    local hint="sudo apt-get install -y ${missing[*]}"
    [ "$foreign" -eq 1 ] && hint="sudo dpkg --add-architecture i386 && sudo apt-get update && $hint"
    echo "Missing packages for $what. Install them with:" >&2
    echo "  $hint" >&2
    exit 1
  fi
}
