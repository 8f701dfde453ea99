#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; only what is
# missing, so a second run costs a few dpkg queries.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl libsrtp2-dev libexpat1-dev
  python3 nlohmann-json3-dev rapidjson-dev curl
  sip-tester dnsmasq-base tshark wrk ffmpeg
  libc-ares-dev libpcap-dev iproute2
  libswscale-dev libavcodec-dev libavutil-dev libx264-dev
  clang libclang-rt-14-dev libosip2-dev
  imagemagick
  sox libswresample-dev
  stunnel4
  # other SIP user agents as test peers: baresip with its codec modules,
  # linphonec
  baresip-core baresip-ffmpeg linphone-cli
  libphonenumber-dev
  libsndfile1-dev libasound2-dev
  # the application: local store, REST client, keychain, images
  libsqlite3-dev
  libcurl4-openssl-dev libsecret-1-dev libpng-dev libjpeg-dev gnome-keyring dbus
  # the video composer: Mesa's EGL and GL ES
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  # the screen's renderer and the button images: cairo, the DejaVu faces;
  # condensed faces standing in for the application's display face
  libcairo2-dev fonts-dejavu-core fonts-dejavu-extra fonts-bebas-neue
  # the web front's browser test: headless chromium over its DevTools protocol
  chromium python3-websocket
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
