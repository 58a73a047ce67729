#!/usr/bin/env bash
# Usage: check-consumer.sh WITH PREFIX CONSUMER-SOURCE WORK-DIR [CMAKE-ARG...]
# Configures, builds and runs the consumer project in CONSUMER-SOURCE against the library
# installed under PREFIX, finding it with WITH (cmake or pkg-config). The CMAKE-ARGs (the
# compiler and flags of the library's own build) go to the consumer's configuration.
set -euo pipefail
with=$1 prefix=$2 source=$3 work=$4
shift 4

build="$work/consumer-$with"
rm -rf "$build"
# Only the install prefix may provide the library: nothing from the build tree or the system.
export PKG_CONFIG_PATH="$(find "$prefix" -type d -name pkgconfig | paste -sd:)"
export PKG_CONFIG_LIBDIR="$PKG_CONFIG_PATH"
cmake -S "$source" -B "$build" -G Ninja -DKELO_CONSUMER_WITH="$with" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF "$@"
cmake --build "$build"
"$build/consumer"
