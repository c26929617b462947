#!/usr/bin/env bash
# Validates the desktop integration files and installs a build into scratch prefixes,
# checking that every file lands where the desktop looks for it.
#
#   check-install.sh BUILD_DIR DATA_DIR [CMAKE]
#
# Exits 77 (skipped) only when a validator is not installed.
set -euo pipefail

build_dir=$1
data_dir=$2
cmake=${3:-cmake}
app_id=so.zuvo.camera

source "$(dirname "$0")/check-common.sh"
require_tools desktop-file-validate appstreamcli

# The validators pass hints and pedantic notes with status 0; take any word from them as a failure.
validate_desktop() {
  local out
  if ! out=$(desktop-file-validate "$1" 2>&1) || [ -n "$out" ]; then
    fail "desktop-file-validate $1: $out"
  fi
}
validate_metainfo() {
  local out
  out=$(appstreamcli validate --no-net --strict "$1" 2>&1) || fail "appstreamcli validate $1: $out"
}
validate_desktop "$data_dir/$app_id.desktop"
validate_metainfo "$data_dir/$app_id.metainfo.xml"

# Every option the launcher's actions pass must be one the program lists in its --help.
help=$("$build_dir/apps/camera/camera" --help)
while IFS= read -r line; do
  exec_line=${line#Exec=}
  read -r -a words <<<"$exec_line"
  [ "${words[0]}" = camera ] || fail "launcher runs '${words[0]}', not the installed camera"
  for ((i = 1; i < ${#words[@]}; i += 2)); do
    option=${words[i]} value=${words[i + 1]:-}
    option_help=$(grep -E "^  $option " <<<"$help") || {
      fail "launcher passes $option, which camera --help does not list"
      continue
    }
    grep -qw -- "$value" <<<"$option_help" || fail "launcher passes $option $value; camera --help says: $option_help"
  done
done < <(grep '^Exec=' "$data_dir/$app_id.desktop")
grep -q '^Actions=take-photo;record-video;scan-code;scan-document;$' "$data_dir/$app_id.desktop" ||
  fail "the launcher lacks its four actions"

# Install into a prefix the build was not configured with.
prefix=$scratch/prefix
env -u DESTDIR "$cmake" --install "$build_dir" --prefix "$prefix" >"$scratch/install.log" 2>&1 || {
  cat "$scratch/install.log"
  fail "cmake --install failed"
}

expect_copy() {  # installed path, source path
  if [ ! -f "$prefix/$1" ]; then
    fail "$1 was not installed"
  elif ! cmp -s "$prefix/$1" "$2"; then
    fail "$1 differs from $2"
  fi
}
[ -x "$prefix/bin/camera" ] || fail "bin/camera was not installed as an executable"
expect_copy "share/applications/$app_id.desktop" "$data_dir/$app_id.desktop"
expect_copy "share/metainfo/$app_id.metainfo.xml" "$data_dir/$app_id.metainfo.xml"
expect_copy "share/icons/hicolor/scalable/apps/$app_id.svg" "$data_dir/icons/hicolor/scalable/apps/$app_id.svg"
expect_copy "share/icons/hicolor/symbolic/apps/$app_id-symbolic.svg" \
  "$data_dir/icons/hicolor/symbolic/apps/$app_id-symbolic.svg"
expect_copy "share/gnome-shell/search-providers/$app_id.search-provider.ini" \
  "$data_dir/$app_id.search-provider.ini"

service=$prefix/share/dbus-1/services/$app_id.service
if [ ! -f "$service" ]; then
  fail "share/dbus-1/services/$app_id.service was not installed"
else
  grep -qx '\[D-BUS Service\]' "$service" || fail "the service file lacks its [D-BUS Service] group"
  grep -qx "Name=$app_id" "$service" || fail "the service file does not name $app_id"
  grep -qx "Exec=$prefix/bin/camera" "$service" || fail "the service runs $(grep '^Exec=' "$service"), not $prefix/bin/camera"
fi
if [ -x "$prefix/bin/camera" ]; then
  version=$("$prefix/bin/camera" --version 2>&1) || fail "the installed camera does not start: $version"
  [[ $version == "$app_id "* ]] || fail "the installed camera says '$version'"
fi

# The search provider, the service and the launcher must agree on the names.
ini=$prefix/share/gnome-shell/search-providers/$app_id.search-provider.ini
if [ -f "$ini" ]; then
  grep -qx "DesktopId=$app_id.desktop" "$ini" || fail "the search provider names another launcher"
  grep -qx "BusName=$app_id" "$ini" || fail "the search provider names another bus name"
fi

# The installed tree as software centres read it: metainfo, launcher and icon together.
out=$(appstreamcli validate-tree --no-net --strict "$prefix" 2>&1) || fail "appstreamcli validate-tree: $out"
validate_desktop "$prefix/share/applications/$app_id.desktop"

# A staged install (DESTDIR) puts files under the stage but names the final prefix in the service.
stage=$scratch/stage
DESTDIR=$stage "$cmake" --install "$build_dir" --prefix /opt/camera >"$scratch/stage.log" 2>&1 || {
  cat "$scratch/stage.log"
  fail "cmake --install with DESTDIR failed"
}
staged_service=$stage/opt/camera/share/dbus-1/services/$app_id.service
if [ ! -f "$staged_service" ]; then
  fail "a DESTDIR install did not put the service under the stage"
else
  grep -qx "Exec=/opt/camera/bin/camera" "$staged_service" ||
    fail "a DESTDIR install's service runs $(grep '^Exec=' "$staged_service")"
fi
[ -x "$stage/opt/camera/bin/camera" ] || fail "a DESTDIR install did not put bin/camera under the stage"

finish_checks
echo "desktop files valid; installed into $prefix and a DESTDIR stage as expected"
