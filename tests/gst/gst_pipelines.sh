#!/usr/bin/env bash
# The GStreamer plugin as pipelines and players use it, checked against the
# tool: gst_pipelines.sh CASE TOOL PLUGIN_FOLDER SOURCE_DIR [WHY_NOT_BUILT]
#   decodebin  tool-made sessions (a table of modes, and an odd frame size)
#              through filesrc ! decodebin ! videoconvert equal `deskcodec decode`
#   avidemux   the same through avidemux, the decoder given the frame size
#   playbin    playbin plays a session to the end into a file, and gst-play-1.0
#              plays it to the end
#   typefind   other AVI files still go to avidemux; a damaged session is
#              refused with the reader's reason
#   seek       seeks through decodebin show the tool's pictures (seek_check
#              beside the plugin)
#   encode     videotestsrc ! deskcodecenc ! deskcodecmux ! filesink gives the
#              session the tool makes of the same frames, for every mode
#   ximagesrc  an X screen (Xvfb) recorded through the plugin; the tool reads it
# Exits 77 (skipped) with the reason when GStreamer or the plugin is missing.
set -euo pipefail
case_name=$1 tool=$2 plugin_dir=$3 source_dir=$4 not_built=${5:-}

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }

[ -z "$not_built" ] || skip "$not_built"
command -v gst-launch-1.0 >/dev/null || skip "gst-launch-1.0 is missing (Debian: gstreamer1.0-tools)"
[ -n "$plugin_dir" ] && [ -e "$plugin_dir/libgstdeskcodec.so" ] ||
  skip "the plugin was not built (needs libgstreamer1.0-dev and libgstreamer-plugins-base1.0-dev)"
[ -x "$tool" ] || skip "the deskcodec tool was not built"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GST_PLUGIN_PATH=$plugin_dir GST_REGISTRY=$work/registry.bin
gst-inspect-1.0 deskcodecdec >/dev/null || fail "GStreamer does not load the plugin from $plugin_dir"
launch() { timeout 120 gst-launch-1.0 -q "$@" >"$work/launch.log" 2>&1 || { cat "$work/launch.log" >&2; fail "gst-launch-1.0 $*"; }; }
# A pipeline that must fail: gst-launch-1.0 reports the error and stops, but
# its teardown after a streaming error can hang under load (seen with
# avidemux), so the run is bounded; the log must name the reason.
refused() { ! timeout 30 gst-launch-1.0 -q "$@" >"$work/log" 2>&1; }
scene=$source_dir/data/terminal-lsR

# Raw BGRx frames from videotestsrc: launch_raw FILE WIDTH HEIGHT FRAMES
launch_raw() {
  launch videotestsrc num-buffers="$4" pattern=ball ! "video/x-raw,format=BGRx,width=$2,height=$3,framerate=10/1" \
    ! filesink location="$1"
}

# The tool's decode of SESSION beside what PIPELINE (after filesrc) writes.
same_as_tool() {
  local session=$1 label=$2
  shift 2
  "$tool" decode "$session" -o "$work/tool.bgra" -f --quiet
  launch filesrc location="$session" ! "$@" ! filesink location="$work/gst.bgra"
  cmp -s "$work/tool.bgra" "$work/gst.bgra" || fail "$label: the pipeline's frames differ from deskcodec decode"
  [ -s "$work/gst.bgra" ] || fail "$label: no frames"
  echo "ok: $label"
}

# The tool's codec options; lossless is its default, --compatible turns it off.
modes=("" "--compatible" "--compatible --whole-frame" "--compatible --adaptive --keyframe-every 2"
       "--compatible --gray -q 2" "--whole-frame" "--adaptive --gray" "--stripes 4")

case $case_name in
  decodebin)
    for mode in "${modes[@]}"; do
      # shellcheck disable=SC2086
      "$tool" encode "$scene" --frames 4 $mode -o "$work/s.avi" -f --quiet
      same_as_tool "$work/s.avi" "decodebin ${mode:-default}" decodebin ! videoconvert ! video/x-raw,format=BGRx
    done
    # Odd sides: the delta stream pairs pixels across rows, and split packets
    # leave the top row uncoded.
    launch_raw "$work/odd.bgra" 33 17 6
    "$tool" encode "$work/odd.bgra" --size 33x17 -o "$work/odd.avi" -f --quiet
    same_as_tool "$work/odd.avi" "decodebin 33x17" decodebin ! videoconvert ! video/x-raw,format=BGRx
    ;;
  avidemux)
    "$tool" encode "$scene" --frames 4 -o "$work/s.avi" -f --quiet
    same_as_tool "$work/s.avi" "avidemux" avidemux ! deskcodecdec width=1920 height=1080
    "$tool" encode "$scene" --frames 4 --whole-frame -o "$work/w.avi" -f --quiet
    same_as_tool "$work/w.avi" "avidemux whole-frame" avidemux ! deskcodecdec width=1920 height=1080 whole-frame=true
    # Without a frame size the decoder says what it needs.
    if ! refused filesrc location="$work/s.avi" ! avidemux ! deskcodecdec ! fakesink; then
      fail "a stream without a frame size decoded"
    fi
    grep -q "set the width and height properties" "$work/log" || { cat "$work/log"; fail "no reason given"; }
    # A declared frame over the decoder's limit is refused before anything is made for it.
    if ! refused filesrc location="$work/s.avi" ! deskcodecdemux ! deskcodecdec max-pixels=1000 ! fakesink; then
      fail "a 1920x1080 stream passed a limit of 1000 pixels"
    fi
    grep -q "more than the decoder.s budget of 1000" "$work/log" || { cat "$work/log"; fail "the pixel limit was not applied"; }
    echo "ok: refusals"
    ;;
  playbin)
    "$tool" encode "$scene" --frames 6 --lossless -o "$work/s.avi" -f --quiet
    "$tool" decode "$work/s.avi" -o "$work/tool.bgra" -f --quiet
    launch playbin uri="file://$work/s.avi" \
      video-sink="videoconvert ! video/x-raw,format=BGRx ! filesink location=$work/played.bgra"
    cmp -s "$work/tool.bgra" "$work/played.bgra" || fail "playbin showed other frames than deskcodec decode"
    echo "ok: playbin"
    if command -v gst-play-1.0 >/dev/null; then
      timeout 60 gst-play-1.0 --no-interactive --videosink=fakesink --audiosink=fakesink "$work/s.avi" >"$work/log" 2>&1 ||
        { cat "$work/log"; fail "gst-play-1.0"; }
      if grep -qi "error\|could not" "$work/log" || ! grep -q "Reached end of play list" "$work/log" ||
         ! grep -q "0:00:00.6 / 0:00:00.6" "$work/log"; then
        cat "$work/log"
        fail "gst-play-1.0 did not play the session to its end"
      fi
      echo "ok: gst-play-1.0"
    else
      echo "gst-play-1.0 is missing (Debian: gstreamer1.0-plugins-base-apps): only playbin was checked"
    fi
    ;;
  typefind)
    launch videotestsrc num-buffers=3 ! video/x-raw,format=BGRx,width=32,height=32,framerate=10/1 ! avimux \
      ! filesink location="$work/other.avi"
    launch filesrc location="$work/other.avi" ! decodebin ! video/x-raw,format=BGRx ! filesink location="$work/other.bgra"
    [ "$(stat -c %s "$work/other.bgra")" -eq $((3 * 32 * 32 * 4)) ] || fail "a raw AVI did not play"
    echo "ok: other AVI files"
    "$tool" encode "$scene" --frames 3 -o "$work/s.avi" -f --quiet
    head -c $(($(stat -c %s "$work/s.avi") - 1000)) "$work/s.avi" >"$work/cut.avi"
    # The demuxer refuses it while it starts, straight or under decodebin,
    # and says why.
    for demuxer in deskcodecdemux decodebin; do
      if ! refused filesrc location="$work/cut.avi" ! $demuxer ! fakesink; then
        fail "a truncated session played through $demuxer"
      fi
      grep -q "truncated" "$work/log" || { cat "$work/log"; fail "$demuxer: no reason for the truncated session"; }
    done
    echo "ok: damaged session"
    ;;
  seek)
    [ -x "$plugin_dir/gst_seek_check" ] || skip "gst_seek_check was not built (needs gstreamer-app-1.0)"
    # A white ball: the first packet leaves white pixels out, as they equal
    # the reference a decoder starts with.
    launch_raw "$work/ball.bgra" 64 48 9
    for mode in "--compatible" "--compatible --keyframe-every 3" ""; do
      # shellcheck disable=SC2086
      "$tool" encode "$work/ball.bgra" --size 64x48 --fps 10 $mode -o "$work/s.avi" -f --quiet
      "$tool" decode "$work/s.avi" -o "$work/tool.bgra" -f --quiet
      # Forward to a frame after a keyframe, back to the first, on, then back
      # between the first two keyframes.
      "$plugin_dir/gst_seek_check" "$work/s.avi" "$work/tool.bgra" 10 4 0 7 2 8 1 || fail "seek ${mode:-default}"
      echo "ok: seek ${mode:-default}"
    done
    ;;
  encode)
    # Noise, which adaptive mode sends as JPEG and then refreshes row by
    # row, then a moving ball.
    launch videotestsrc num-buffers=4 pattern=snow ! "video/x-raw,format=BGRx,width=320,height=240,framerate=10/1" \
      ! filesink location="$work/in.bgra"
    launch_raw "$work/ball.bgra" 320 240 8
    cat "$work/ball.bgra" >>"$work/in.bgra"
    for mode in "${modes[@]}"; do
      properties=(lossless=true)
      for option in $mode; do
        case $option in
          --compatible) properties=(lossless=false "${properties[@]:1}") ;;
          --whole-frame) properties+=(whole-frame=true) ;;
          --adaptive) properties+=(adaptive=true seed=7) ;;
          --gray) properties+=(gray=true) ;;
          --keyframe-every) properties+=(keyframe-every=2) ;;
          -q) properties+=(quality=2) ;;
          --stripes) properties+=(stripes=4) ;;
        esac
      done
      launch filesrc location="$work/in.bgra" blocksize=$((320 * 240 * 4)) \
        ! "video/x-raw,format=BGRx,width=320,height=240,framerate=10/1" \
        ! deskcodecenc "${properties[@]}" ! deskcodecmux ! filesink location="$work/gst.avi"
      # shellcheck disable=SC2086
      seed=()
      [[ $mode == *--adaptive* ]] && seed=(--seed 7)
      "$tool" encode "$work/in.bgra" --size 320x240 --fps 10 $mode "${seed[@]}" -o "$work/tool.avi" -f --quiet
      cmp -s "$work/gst.avi" "$work/tool.avi" || fail "encode ${mode:-default}: not the tool's session"
      echo "ok: encode ${mode:-default}"
    done
    # Straight from videotestsrc, as a pipeline would.
    launch videotestsrc num-buffers=5 ! video/x-raw,width=64,height=48 ! videoconvert ! deskcodecenc \
      ! deskcodecmux ! filesink location="$work/test.avi"
    "$tool" inspect "$work/test.avi" | grep -q "^$work/test.avi: 5 frames, 64x48" || fail "videotestsrc session"
    echo "ok: videotestsrc"
    ;;
  ximagesrc)
    command -v Xvfb >/dev/null || skip "Xvfb is missing (Debian: xvfb)"
    gst-inspect-1.0 ximagesrc >/dev/null 2>&1 || skip "ximagesrc is missing (Debian: gstreamer1.0-x)"
    display=""
    for number in $(seq 90 120); do
      [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ] && continue
      Xvfb ":$number" -screen 0 320x200x24 -nolisten tcp >/dev/null 2>&1 &
      xvfb=$!
      trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
      for _ in $(seq 50); do
        [ -e "/tmp/.X11-unix/X$number" ] && { display=":$number"; break; }
        sleep 0.1
      done
      [ -n "$display" ] && break
    done
    [ -n "$display" ] || fail "Xvfb did not start"
    launch ximagesrc display-name="$display" use-damage=false num-buffers=6 ! video/x-raw,framerate=10/1 \
      ! videoconvert ! deskcodecenc lossless=true ! deskcodecmux ! filesink location="$work/screen.avi"
    "$tool" inspect "$work/screen.avi" | grep -q "6 frames, 320x200" || fail "the screen's session"
    "$tool" decode "$work/screen.avi" -o "$work/screen.bgra" -f --quiet
    [ "$(stat -c %s "$work/screen.bgra")" -eq $((6 * 320 * 200 * 4)) ] || fail "the screen's frames"
    echo "ok: ximagesrc"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
