#!/usr/bin/env bash
# The run command (scripts/run.sh) builds only what the viewer runs with. Runs the real script in a fresh build
# folder with stand-ins first on PATH: the package check finds everything installed (nothing is installed), cmake
# configures for real but its build step only asks ninja what it would run, and the viewer is not started. Fails
# where that build would make or link a test, a benchmark or a test framework, or would not make the viewer.
# Usage: run_targets_check.sh [WORK_PARENT] (a temporary folder is made there, default $TMPDIR or /tmp)
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${1:-${TMPDIR:-/tmp}}/dolv-run-check-XXXXXX")
trap 'rm -rf -- "$work"' EXIT
real_cmake=$(command -v cmake)
command -v ninja >/dev/null || { echo "ninja is not installed"; exit 1; }
mkdir -p "$work/bin" "$work/data"
stand_in() {
  printf '#!/usr/bin/env bash\n%s\n' "$2" >"$work/bin/$1"
  chmod +x "$work/bin/$1"
}
# Every package counts as installed and the German locale as present: the install step changes nothing.
stand_in dpkg-query 'echo "install ok installed"'
stand_in locale 'echo de_DE.utf8'
for tool in apt-get sudo locale-gen; do
  stand_in "$tool" "echo \"run command called $tool \$*\" >>'$work/calls'; exit 1"
done
# The build step is recorded and answered by ninja's list of the commands it would run for the targets named
# (all of them when none is), without running one. (A dry run of the build itself stops at cmake's check of its
# file lists, which a dry run always counts as out of date.)
stand_in cmake "if [ \"\${1:-}\" = --build ]; then
  echo \"cmake \$*\" >>'$work/calls'
  dir=\$2; targets=(); shift 2
  while [ \$# -gt 0 ]; do
    case \$1 in
      --target|-t) shift; while [ \$# -gt 0 ] && [ \"\${1#-}\" = \"\$1\" ]; do targets+=(\"\$1\"); shift; done ;;
      --) break ;;
      *) shift ;;
    esac
  done
  exec ninja -C \"\$dir\" -t commands \"\${targets[@]}\" >>'$work/dry-run'
fi
exec '$real_cmake' \"\$@\""
stand_in xvfb-run "echo \"viewer started: \$*\" >>'$work/calls'"
# A data folder with a device list: the sample device is not made (its program was never built).
: >"$work/data/dolv.db"
log=$work/run.log
if ! env -u DOLV_TARGETS -u DISPLAY -u WAYLAND_DISPLAY PATH="$work/bin:$PATH" BUILD_DIR="$work/build" \
    DOLV_DATA_DIR="$work/data" CCACHE_DISABLE=1 bash "$src/scripts/run.sh" >"$log" 2>&1; then
  echo "scripts/run.sh failed:"; cat "$log"; cat "$work/calls" 2>/dev/null || true
  exit 1
fi
echo "what the run command called:"; sed 's/^/  /' "$work/calls"
grep -q '^viewer started: .*/app/dolvview' "$work/calls" || { echo "the run command does not start the viewer"; exit 1; }
[ -s "$work/dry-run" ] || { echo "the run command built nothing"; exit 1; }
commands=$(cat "$work/dry-run")
outputs=$(grep -oE ' -o [^ ]+' <<<"$commands" | sed 's/^ -o //' | grep -v '\.o$' | sort -u || true)
echo "linked for the run command:"; sed 's/^/  /' <<<"$outputs"
bad=$(grep -E '(_tests|_bench|_fuzz)$|test_main' <<<"$outputs" || true)
frameworks=$(grep -oE 'libgtest[^ ]*|libgmock[^ ]*|libbenchmark[^ ]*' <<<"$commands" | sort -u || true)
if [ -n "$bad$frameworks" ]; then
  echo "the run command would build test or benchmark code:"
  printf '%s\n' $bad $frameworks
  exit 1
fi
grep -qx 'app/dolvview' <<<"$outputs" || { echo "the run command does not build the viewer"; exit 1; }
