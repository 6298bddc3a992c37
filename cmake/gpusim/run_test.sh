#!/usr/bin/env bash
# run_test.sh RUN_SH EXECUTABLE [ARGS...]
#
# Runs one test executable on the simulated GPU with the kit's RUN_SH, in a
# working directory of its own: the simulator writes its PTX files and its log
# there, so parallel tests must not share one. The directory is removed when
# the run passes and kept, with its log, when it fails. The exit code is the
# executable's (see run.sh for 124 = timed out and 128+N = killed by signal N).
#
# Environment: REZIRAVE2_GPUSIM_TIMEOUT (seconds, default 900),
# REZIRAVE2_GPUSIM_RUN_ROOT (parent of the working directories, default $TMPDIR or /tmp).
set -uo pipefail
[ $# -ge 2 ] || { echo "usage: run_test.sh RUN_SH EXECUTABLE [ARGS...]" >&2; exit 125; }
run_sh=$1
shift

root="${REZIRAVE2_GPUSIM_RUN_ROOT:-${TMPDIR:-/tmp}}"
mkdir -p "$root" || exit 125
work=$(mktemp -d "$root/rezirave2-gpusim.XXXXXX") || exit 125

bash "$run_sh" -q --tail 30 --timeout "${REZIRAVE2_GPUSIM_TIMEOUT:-900}" --keep "$work" "$@"
rc=$?
if [ "$rc" = 0 ]; then
  rm -rf "$work"
else
  echo "run_test.sh: exit $rc; the simulator's working directory and log are kept in $work" >&2
fi
exit "$rc"
