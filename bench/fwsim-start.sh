# Sourced by scripts/demo: starts fwsim in the background
# and sets sim_pid and sim_pty. Needs $fwsim and $tmp; the caller's EXIT trap
# calls stop_fwsim.

# How long fwsim may take to print its pty line (s).
fwsim_start_timeout=5

start_fwsim() {
  "$fwsim" "$@" >"$tmp/fwsim.out" 2>"$tmp/fwsim.err" &
  sim_pid=$!
  local waited=0
  sim_pty=
  # The first stdout line is "fwsim: /dev/pts/N"; poll for it in 50 ms steps.
  while [ -z "$sim_pty" ]; do
    sim_pty=$(sed -n '1s/^fwsim: //p' "$tmp/fwsim.out")
    [ -n "$sim_pty" ] && break
    if ! kill -0 "$sim_pid" 2>/dev/null || [ "$waited" -ge $((fwsim_start_timeout * 20)) ]; then
      echo "$(basename "$0"): fwsim did not start:" >&2
      cat "$tmp/fwsim.err" >&2
      return 1
    fi
    sleep 0.05
    waited=$((waited + 1))
  done
}

# Waits up to $1 s for fwsim to end by itself; sets sim_rc (empty if it had not).
wait_fwsim() {
  local steps=$(($1 * 20))
  sim_rc=
  while kill -0 "$sim_pid" 2>/dev/null && [ "$steps" -gt 0 ]; do
    sleep 0.05
    steps=$((steps - 1))
  done
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    sim_rc=0
    wait "$sim_pid" || sim_rc=$?
    sim_pid=
  fi
}

# Stops fwsim by its own pid if it still runs.
stop_fwsim() {
  if [ -n "${sim_pid:-}" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  sim_pid=
}
