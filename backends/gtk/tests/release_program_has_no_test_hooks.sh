#!/bin/sh
# release_program_has_no_test_hooks.sh RELEASE_PROGRAM [HOOKED_PROGRAM]
# The release program must hold none of the test hooks: not the variables
# that switch them on, not their code. When given, the hooked program of a
# test build must hold them all, which shows the search finds them.
set -u
release="$1"
hooked="${2:-}"
marks="LIRANO_TEST_DIALOG_SCRIPT LIRANO_TEST_DIALOG_LOG LIRANO_TEST_PAGE_SCRIPT LIRANO_TEST_FRAME_SCRIPT ScriptedDialogs TestPageScript"
status=0
[ -f "$release" ] || { echo "no program at $release"; exit 1; }
for mark in $marks; do
  if grep -q -a -F "$mark" "$release"; then
    echo "the release program $release holds $mark"
    status=1
  fi
done
if [ -n "$hooked" ]; then
  [ -f "$hooked" ] || { echo "no program at $hooked"; exit 1; }
  for mark in $marks; do
    if ! grep -q -a -F "$mark" "$hooked"; then
      echo "the test build's program $hooked lacks $mark: the search proves nothing"
      status=1
    fi
  done
fi
[ "$status" -eq 0 ] && echo "no test hooks in $release"
exit "$status"
