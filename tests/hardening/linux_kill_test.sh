#!/bin/sh
# Runs the lifetime test that needs a launcher's Wine process killed with
# SIGKILL from the Linux side, and does the killing for it.
#
#   linux_kill_test.sh <wine-run> <lifetime_tests.exe>
#
# A Windows program cannot see the Linux process behind another Windows
# process, so the test asks here: it writes the launcher's image path into
# "request" in the requests folder and waits for "answer". The launcher and
# its child run the same image with the same command line; the launcher is
# the one started first. Run from the test program's folder (CTest does).
set -u
wine_run=$1
test_program=$2
requests=linux_kill_requests

rm -rf "$requests"
mkdir "$requests" || exit 1

# Linux pid of the earliest started live process whose command line (which
# Wine sets to the Windows image path and arguments) starts with $1.
first_started_process_of() {
    best_pid=
    best_start=
    for status in /proc/[0-9]*/stat; do
        pid=${status#/proc/}
        pid=${pid%/stat}
        command_line=$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline") || continue
        case $command_line in
            "$1"*) ;;
            *) continue ;;
        esac
        # Fields after the command name in parentheses: state is the first,
        # the start time the twentieth.
        fields=$(sed 's/^.*) //' 2>/dev/null <"$status") || continue
        set -- "$1" $fields
        state=$2
        start=${21}
        [ "$state" = Z ] && continue
        if [ -z "$best_start" ] || [ "$start" -lt "$best_start" ]; then
            best_pid=$pid
            best_start=$start
        fi
    done
    echo "$best_pid"
}

ONEFILE_LINUX_KILL_REQUESTS=$requests "$wine_run" "$test_program" \
    --gtest_filter='Lifetime.WineProcessKilledFromLinux*' &
test_pid=$!
killed=0

while kill -0 "$test_pid" 2>/dev/null; do
    if [ -f "$requests/request" ] && [ ! -f "$requests/answer" ]; then
        image=$(cat "$requests/request")
        pid=$(first_started_process_of "$image")
        if [ -n "$pid" ] && kill -KILL "$pid"; then
            echo "killed $pid" >"$requests/answer.part"
            killed=$((killed + 1))
            printf 'linux_kill_test.sh: sent SIGKILL to %s, the first process of %s\n' "$pid" "$image"
        else
            printf 'no live process runs %s\n' "$image" >"$requests/answer.part"
        fi
        mv "$requests/answer.part" "$requests/answer"
    fi
    sleep 0.1
done
wait "$test_pid"
result=$?
rm -rf "$requests"
# The filter must have run the test, not skipped it or matched nothing.
if [ "$result" -eq 0 ] && [ "$killed" -ne 1 ]; then
    echo "linux_kill_test.sh: the test asked for $killed kills instead of one" >&2
    exit 1
fi
exit "$result"
