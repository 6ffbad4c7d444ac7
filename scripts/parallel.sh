# Sourced by the build scripts: the job count for `cmake --build`. Alone, a build takes every core;
# under scripts/test, whose builds run side by side, a build takes its jobs from the one pool that
# make's jobserver keeps for all of them (MAKEFLAGS says so), and must not name a count of its own.
if [[ "${MAKEFLAGS:-}" == *jobserver* ]]; then
  build_jobs=()
else
  build_jobs=(-j"$(nproc)")
fi
