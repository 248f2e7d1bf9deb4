#!/usr/bin/env bash
# The Debian package, checked as the user gets it.
#   package_checks.sh build SOURCE BUILD OUT VERSION
#       cpack builds the .deb from the built tree into OUT; it is unpacked
#       with dpkg-deb -x into OUT/root for the other checks
#   package_checks.sh files SOURCE OUT VERSION   contents, modes, control fields
#   package_checks.sh validate OUT               desktop entry and AppStream metadata
#   package_checks.sh man OUT                    every page renders without a warning
#   package_checks.sh lintian OUT                no lintian error (warnings shown)
#   package_checks.sh programs SOURCE OUT VERSION
#       the unpacked programs: --version, --list and the completion through a
#       ports folder, and a flash by fwflash into fwsim
set -euo pipefail

id=io.github.fwtool.fwtool
station_id=io.github.fwtool.fwstation
check=${1:?check}
shift
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

the_deb() {
  local debs=("$1"/fwtool_*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one fwtool_*.deb in $1, found: ${debs[*]}"
  echo "${debs[0]}"
}

case $check in
  build)
    src=$1 build=$2 out=$3 version=$4
    rm -rf "$out"
    mkdir -p "$out"
    # -B keeps this package and its staging folder apart from ./run package's.
    (cd "$build" && cpack -G DEB -B "$out") >"$out/cpack.log" 2>&1 || {
      cat "$out/cpack.log" >&2
      fail "cpack did not build the package"
    }
    deb=$(the_deb "$out")
    want=fwtool_${version}_$(dpkg --print-architecture).deb
    [ "$(basename "$deb")" = "$want" ] || fail "package is named $(basename "$deb"), not $want"
    dpkg-deb -x "$deb" "$out/root"
    echo "built and unpacked $deb"
    ;;

  files)
    src=$1 out=$2 version=$3
    deb=$(the_deb "$out")
    root=$out/root
    expected=(
      usr/bin/fwflash usr/bin/fwline usr/bin/fwsim usr/bin/fwstation usr/bin/fwtool
      usr/lib/systemd/system/fwline.service
      usr/share/applications/$id.desktop usr/share/applications/$station_id.desktop
      usr/share/bash-completion/completions/fwflash
      usr/share/doc/fwtool/changelog.gz usr/share/doc/fwtool/copyright
      usr/share/fwtool/sample.bin usr/share/fwtool/sample.hex
      usr/share/fwtool/schema/fwflash.records-1.schema.json
      usr/share/fwtool/schema/fwflash.result-2.schema.json
      usr/share/fwtool/schema/fwstation.event-1.schema.json
      usr/share/fwtool/schema/fwstation.run-1.schema.json
      usr/share/man/man1/fwflash.1.gz usr/share/man/man1/fwline.1.gz usr/share/man/man1/fwsim.1.gz usr/share/man/man1/fwstation.1.gz
      usr/share/fwtool/schema/fwline.details-1.schema.json
      usr/share/fwtool/schema/fwline.live-1.schema.json
      usr/share/fwtool/schema/fwline.summary-1.schema.json
      usr/share/man/man1/fwtool.1.gz
      usr/share/metainfo/$id.metainfo.xml usr/share/metainfo/$station_id.metainfo.xml
    )
    for size in 16 24 32 48 64 128 256; do
      expected+=("usr/share/icons/hicolor/${size}x$size/apps/$id.png")
    done
    diff -u <(printf '%s\n' "${expected[@]}" | sort) <(cd "$root" && find . ! -type d | sed 's|^\./||' | sort) ||
      fail "the package's files (+) differ from the expected ones (-)"
    for f in "${expected[@]}"; do
      mode=$(stat -c %a "$root/$f")
      case $f in
        usr/bin/*) want=755 ;;
        *) want=644 ;;
      esac
      [ "$mode" = "$want" ] || fail "$f has mode $mode, not $want"
    done
    # Built as Debian builds: no search path of their own, the GOT read-only.
    for program in fwflash fwline fwsim fwstation fwtool; do
      dynamic=$(readelf -d "$root/usr/bin/$program")
      ! grep -qE "\((RPATH|RUNPATH)\)" <<<"$dynamic" || fail "$program has a library search path: $(grep -E 'R(UN)?PATH' <<<"$dynamic")"
      grep -qE "\(FLAGS\).*BIND_NOW" <<<"$dynamic" || fail "$program is not linked with -z now"
    done
    # The theme's icons are the window's own, each at the size its folder says.
    for size in 16 24 32 48 64 128 256; do
      icon=$root/usr/share/icons/hicolor/${size}x$size/apps/$id.png
      cmp -s "$icon" "$src/ui/icons/fwtool-$size.png" || fail "the ${size} px icon is not ui/icons/fwtool-$size.png"
      file -b "$icon" | grep -q "^PNG image data, $size x $size," || fail "the ${size} px icon is $(file -b "$icon")"
    done
    for page in fwflash fwline fwsim fwstation fwtool; do
      gzip -t "$root/usr/share/man/man1/$page.1.gz" || fail "$page.1.gz is not gzip data"
    done
    # What dpkg --verify will check against, after the programs were stripped.
    rm -rf "$out/control"
    dpkg-deb -e "$deb" "$out/control"
    (cd "$root" && md5sum --quiet -c "$out/control/md5sums") || fail "md5sums does not match the files"
    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = fwtool ] || fail "Package: $(field Package)"
    [ "$(field Version)" = "$version" ] || fail "Version: $(field Version), the project says $version"
    [ "$(field Section)" = electronics ] || fail "Section: $(field Section)"
    [[ $(field Maintainer) == *fwtool* ]] || fail "Maintainer does not name the project: $(field Maintainer)"
    # Computed by dpkg-shlibdeps from what the programs link.
    for lib in libc6 libstdc++6 libqt6core6 libqt6widgets6 libqt6serialport6 libqt6sql6; do
      [[ ", $(field Depends)," == *", $lib ("* ]] || fail "Depends lacks $lib: $(field Depends)"
    done
    # Qt's SQL drivers are plugins, which dpkg-shlibdeps cannot see.
    [[ ", $(field Depends)," == *", libqt6sql6-sqlite,"* ]] || fail "Depends lacks libqt6sql6-sqlite: $(field Depends)"
    [ "$(field Recommends)" = "bash-completion, libqt6sql6-psql" ] || fail "Recommends: $(field Recommends)"
    # The sample is the demo's, byte for byte.
    "$src/bench/make-image" sample "$out/sample.bin"
    cmp -s "$out/sample.bin" "$root/usr/share/fwtool/sample.bin" || fail "usr/share/fwtool/sample.bin is not the demo's sample"
    "$src/bench/make-image" sample-hex "$out/sample.hex"
    cmp -s "$out/sample.hex" "$root/usr/share/fwtool/sample.hex" || fail "usr/share/fwtool/sample.hex is not the sample as Intel HEX"
    description=$(field Description)
    [ "$(printf '%s\n' "$description" | wc -l)" -ge 3 ] || fail "no long description: $description"
    echo "files, modes, icons and control fields as expected"
    ;;

  validate)
    root=$1/root
    for app in $id $station_id; do
      desktop-file-validate "$root/usr/share/applications/$app.desktop"
      appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/$app.metainfo.xml"
      # The names that tie the three together; both windows show the one icon.
      grep -qx "Icon=$id" "$root/usr/share/applications/$app.desktop" || fail "$app.desktop's Icon is not $id"
      grep -q "<launchable type=\"desktop-id\">$app.desktop</launchable>" "$root/usr/share/metainfo/$app.metainfo.xml" ||
        fail "the metadata does not launch $app.desktop"
    done
    grep -qx "Exec=fwtool" "$root/usr/share/applications/$id.desktop" || fail "the desktop entry does not start fwtool"
    grep -qx "Exec=fwstation %f" "$root/usr/share/applications/$station_id.desktop" || fail "the station's entry does not start fwstation"
    grep -qx "Name=fwtool Station" "$root/usr/share/applications/$station_id.desktop" || fail "the station's entry is not named \"fwtool Station\""
    # One licence, named the same way in both places.
    grep -q "<project_license>Apache-2.0</project_license>" "$root/usr/share/metainfo/$id.metainfo.xml" ||
      fail "the metadata's project_license is not Apache-2.0"
    copyright=$root/usr/share/doc/fwtool/copyright
    licence=$(awk '/^Files: \*$/ { f = 1; next } f && /^License:/ { print $2; exit }' "$copyright")
    [ "$licence" = Apache-2.0 ] || fail "the copyright file's Files: * stanza says License: $licence"
    grep -q "^License: Apache-2.0$" "$copyright" && grep -q '^ On Debian systems, the complete text of the Apache License' "$copyright" ||
      fail "the copyright file has no Apache-2.0 licence paragraph"
    ;;

  man)
    root=$1/root
    for page in fwflash fwline fwsim fwstation fwtool; do
      file=$root/usr/share/man/man1/$page.1.gz
      text=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l --warnings "$file" 2>"$1/$page.man.err") ||
        fail "man -l $page.1.gz ended with an error: $(cat "$1/$page.man.err")"
      [ ! -s "$1/$page.man.err" ] || fail "man -l $page.1.gz warns: $(cat "$1/$page.man.err")"
      for heading in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES "SEE ALSO"; do
        grep -qx "$heading" <<<"$text" || fail "$page(1) has no $heading section"
      done
      grep -q "^ *$page - " <<<"$text" || fail "$page(1)'s NAME does not start with \"$page - \""
    done
    # The job file's format is documented where the program is.
    grep -q "^JOB FILE$" <<<"$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$root/usr/share/man/man1/fwstation.1.gz")" ||
      fail "fwstation(1) has no JOB FILE section"
    echo "the four manual pages render without warnings"
    ;;

  lintian)
    deb=$(the_deb "$1")
    # Errors fail; warnings and notes are shown for the reader.
    status=0
    lintian --fail-on error --display-info --tag-display-limit 0 "$deb" >"$1/lintian.log" 2>&1 || status=$?
    grep -v "running with root privileges" "$1/lintian.log" || true
    [ "$status" -eq 0 ] || fail "lintian reports an error (exit status $status)"
    echo "lintian: no error"
    ;;

  programs)
    src=$1 out=$2 version=$3
    bin=$out/root/usr/bin
    tmp=$(mktemp -d "${TMPDIR:-/tmp}/fwtool-package.XXXXXX")
    fwsim=$bin/fwsim
    # shellcheck source=../../bench/fwsim-start.sh
    . "$src/bench/fwsim-start.sh"
    trap 'stop_fwsim; rm -rf "$tmp"' EXIT
    export XDG_CONFIG_HOME=$tmp/config
    # What fwflash remembers (COM numbers) stays with this test, too.
    export XDG_STATE_HOME=$tmp/state
    export PATH=$bin:$PATH

    line=$(fwflash --version) || fail "the unpacked fwflash --version failed"
    [[ $line == "fwflash $version "* ]] || fail "fwflash --version says: $line"
    line=$(fwline --version) || fail "the unpacked fwline --version failed"
    [[ $line == "fwline $version" ]] || fail "fwline --version says: $line"
    # Never enabled by the package: the unit has no link in a .wants folder.
    ! find "$out/root" -path '*.wants/*' | grep -q . || fail "the package enables a unit"
    grep -qx "ExecStart=/usr/bin/fwline \$FWLINE_OPTIONS \$FWLINE_RECORDS" "$out/root/usr/lib/systemd/system/fwline.service" ||
      fail "fwline.service does not start /usr/bin/fwline"

    # Without a display, as from a terminal.
    line=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM fwtool --version) || fail "the unpacked fwtool --version failed"
    [[ $line == "fwtool $version "* ]] || fail "fwtool --version says: $line"
    line=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM fwstation --version) || fail "the unpacked fwstation --version failed"
    [[ $line == "fwstation $version "* ]] || fail "fwstation --version says: $line"

    # The quick start: the package's own sample into the simulator.
    image=$out/root/usr/share/fwtool/sample.bin
    start_fwsim --baud 0 --link "$XDG_CONFIG_HOME/fwtool/ports/COM2" --dump "$tmp/flash.bin" --time-limit 60
    fwflash --list >"$tmp/list" || fail "fwflash --list failed"
    grep -q "^COM2 " "$tmp/list" || fail "fwflash --list does not show COM2: $(cat "$tmp/list")"

    # The installed completion offers the ports --list shows and the options.
    complete_words() {
      bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _fwflash; printf "%s\n" "${COMPREPLY[@]}"' \
        - "$out/root/usr/share/bash-completion/completions/fwflash" "$@"
    }
    # Not a port that --port all leaves out (a built-in UART that nothing
    # maps) or that this user cannot open.
    listed=$(grep -v -e 'not in --port all\]' -e '\[cannot open:' "$tmp/list" | awk '{ print $1 }')
    grep -qx COM2 <<<"$listed" || fail "--list marks the simulator's COM2: $(cat "$tmp/list")"
    # The machine's own ports may be opened by other programs (other tests
    # among them) between the two listings, which changes their marks: a
    # listing and a completion taken at one moment must agree, so each pair
    # is taken afresh, three times at most.
    for _try in 1 2 3; do
      offered=$(complete_words fwflash --port C)
      [ "$offered" = "$listed" ] && break
      listed=$(fwflash --list | grep -v -e 'not in --port all\]' -e '\[cannot open:' | awk '{ print $1 }')
    done
    [ "$offered" = "$listed" ] ||
      fail "completing 'fwflash --port C' gives '$offered', --list offers '$listed'"
    # After records, its own options and none of flashing's.
    [ "$(complete_words fwflash records --s | sort | tr '\n' ' ')" = "--serial --since --sync " ] ||
      fail "completing 'fwflash records --s' gives: $(complete_words fwflash records --s)"
    ! complete_words fwflash --s | grep -qx -e --since -e --sync ||
      fail "completing 'fwflash --s' offers records' options: $(complete_words fwflash --s)"
    [ "$(complete_words fwflash --port a)" = all ] || fail "completing 'fwflash --port a' gives: $(complete_words fwflash --port a)"
    [ "$(complete_words fwflash --wake)" = --wake-timeout ] || fail "completing 'fwflash --wake' gives: $(complete_words fwflash --wake)"
    [ -z "$(complete_words fwflash --wake-timeout '')" ] || fail "completing a number of seconds offers: $(complete_words fwflash --wake-timeout '')"

    rc=0
    fwflash --port COM2 --wake-timeout 30 "$image" >"$tmp/summary" 2>"$tmp/fwflash.err" || rc=$?
    [ "$rc" -eq 0 ] || fail "the unpacked fwflash ended with $rc: $(cat "$tmp/fwflash.err")"
    grep -q "^port=COM2 device=[^ ]* result=done " "$tmp/summary" || fail "summary: $(cat "$tmp/summary")"
    wait_fwsim 10
    [ "${sim_rc:-}" = 0 ] || fail "the unpacked fwsim did not end with 0 (${sim_rc:-still running}): $(cat "$tmp/fwsim.err")"
    "$src/bench/compare-flash" "$image" "$tmp/flash.bin"
    # A clean sample: nothing to note on the very first run.
    ! grep -q "is not written" "$tmp/fwflash.err" || fail "the sample's run notes what is not written: $(cat "$tmp/fwflash.err")"

    # The quick start's second step: the same firmware as Intel HEX, placed
    # with --base.
    start_fwsim --baud 0 --link "$XDG_CONFIG_HOME/fwtool/ports/COM2" --dump "$tmp/flash-hex.bin" --time-limit 60
    rc=0
    fwflash --port COM2 --wake-timeout 30 --base 0x08000000 "$out/root/usr/share/fwtool/sample.hex" \
      >"$tmp/summary" 2>"$tmp/fwflash.err" || rc=$?
    [ "$rc" -eq 0 ] || fail "fwflash of sample.hex ended with $rc: $(cat "$tmp/fwflash.err")"
    ! grep -q "is not written" "$tmp/fwflash.err" || fail "sample.hex notes what is not written: $(cat "$tmp/fwflash.err")"
    wait_fwsim 10
    "$src/bench/compare-flash" "$image" "$tmp/flash-hex.bin"
    ;;

  *)
    fail "unknown check $check"
    ;;
esac
