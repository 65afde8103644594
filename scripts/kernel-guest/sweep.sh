# The no-brick sweep on the real stack (sourced into a guest job after
# guest-lib.sh, with $WORK as scenarios.sh has it): one fault on one
# bootloader request of a whole update at a time, each on a fresh
# instrument, then the tool's own recovery. A fault-free update first lists
# the requests of the sample (varnel-gadget --fault-points); then, for each
# fault kind and each of those requests, the instrument gets that fault at
# that request (KIND@#NUMBER) and varnel-fwupdate updates it; when the update
# fails, one more update must bring it to the new firmware. Either way the
# instrument must end on its new firmware with the file's pages, IV and
# flags, and the fault must have hit.
#
# Prints one "@@sweep KIND|PHASE|OUTCOME|NUMBER|WHAT THE TOOL SAID" line per
# point; OUTCOME is succeeded (the faulted update ended well), recovered (it
# failed with a message and the next update brought the instrument back),
# not-recovered, false-success (success claimed, the instrument says
# otherwise) or missed (the fault never hit).

SWEEP_KINDS_ALL="noanswer late slow wrong refused stall unplug powerloss"

# The instrument each model starts as, and the image it must end with.
sweep_device() {
  case "$1" in
    tocca2) echo "tocca2@3.1 3.2 small" ;;
    pendulo) echo "pendulo@4.2 4.3 pendulo" ;;
  esac
}

# updated_to VERSION IMAGE: the instrument runs VERSION and holds IMAGE whole.
updated_to() {
  state_is one mode firmware && state_is one version "$1" && image_is one "$2"
}

# The tool's last sentence of note: its result, or else its last line.
last_message() {
  { grep -E 'successful|Error:' "$GUEST_WORK/fwupdate.out" || grep . "$GUEST_WORK/fwupdate.out"; } | tail -n 1 | tr '|' '/'
}

# sweep_point DEVICE VERSION IMAGE KIND NUMBER: prints the point's outcome
# and what the tool said.
sweep_point() {
  rm -rf "$GUEST_WORK/one"
  start_gadget one "$1:$4@#$5" --replug-after-ms 1000 >/dev/null || { echo "not-recovered|the instrument did not start"; return; }
  fwupdate update --yes
  said="$(last_message)"
  if [ "$FWUPDATE_STATUS" = 0 ]; then
    stop_gadget
    outcome=succeeded
    updated_to "$2" "$3" || outcome=false-success
  else
    wait_until 60 back_on_the_bus || true
    sleep 0.3
    fwupdate update --yes
    said="$said; then: $(last_message)"
    stop_gadget
    outcome=recovered
    { [ "$FWUPDATE_STATUS" = 0 ] && updated_to "$2" "$3"; } || outcome=not-recovered
  fi
  hits="$(sed -n 's/^faults-hit //p' "$GUEST_WORK/one/state")"
  [ "${hits:-0}" -ge 1 ] || outcome=missed
  echo "$outcome|$said"
}

# run_sweep "MODEL..." SAMPLE "KIND..." [SPREAD [FROM]]: the sweep of each model;
# the exit status is the number of points that did not end well (at most 99). With SPREAD
# "spread", the models share each kind's points out between them (the
# first model takes the first point, the next the second, and so on), so
# every kind and every point is tried once, on one model or the other. With
# FROM, only the points at that request number and after are tried (a long
# sweep taken up again where an earlier run stopped).
run_sweep() {
  start_udev || return 100
  start_server "$WORK/repo-small" || return 100
  bad=0
  model_count="$(echo $1 | wc -w)"
  model_number=0
  for model in $1; do
    read -r device version image <<EOF
$(sweep_device "$model")
EOF
    rm -rf "$GUEST_WORK/one"
    start_gadget one "$device" --fault-points "$2" >/dev/null || return 100
    fwupdate update --yes
    stop_gadget
    if [ "$FWUPDATE_STATUS" != 0 ] || ! updated_to "$version" "$image"; then
      echo "@@fail $model: the fault-free update did not succeed"
      show_output
      return 100
    fi
    cp "$GUEST_WORK/one/fault-points" "$GUEST_WORK/points-$model"
    echo "@@note $model: $(wc -l <"$GUEST_WORK/points-$model") points of $2, $(sed -n 's/^bootloader-requests //p' "$GUEST_WORK/one/state") bootloader requests in a fault-free update"
    for kind in $3; do
      point_number=0
      while read -r number command phase; do
        point_number=$((point_number + 1))
        [ "$number" -ge "${5:-0}" ] || continue
        if [ "${4:-}" = spread ] && [ $(((point_number - 1) % model_count)) != "$model_number" ]; then
          continue
        fi
        result="$(sweep_point "$device" "$version" "$image" "$kind" "$number")"
        echo "@@sweep $model $kind|$phase|${result%%|*}|#$number $command|${result#*|}"
        case "$result" in
          succeeded* | recovered*) ;;
          *) bad=$((bad + 1)) ;;
        esac
      done <"$GUEST_WORK/points-$model"
    done
    model_number=$((model_number + 1))
  done
  stop_server
  # An exit status holds no more than 255: 100 and above say it could not run.
  [ "$bad" -le 99 ] || bad=99
  return "$bad"
}
