#!/bin/sh
# release_program_has_no_test_hooks.sh RELEASE_FILE... [-- HOOKED_FILE...]
# The release program and its web engine module must hold none of the test
# hooks: not the variables that switch them on, not their code. When given,
# the hooked files of a test build must hold every one of them between them
# (the page script is in the module, the rest in the program), which shows
# the search finds them.
set -u
marks="LIRANO_TEST_DIALOG_SCRIPT LIRANO_TEST_DIALOG_LOG LIRANO_TEST_PAGE_SCRIPT LIRANO_TEST_FRAME_SCRIPT ScriptedDialogs TestPageScript"
status=0
side=release
releases=0
hooked=0
found=" "
for file in "$@"; do
  if [ "$file" = "--" ]; then
    side=hooked
    continue
  fi
  [ -f "$file" ] || { echo "no file at $file"; exit 1; }
  for mark in $marks; do
    if grep -q -a -F "$mark" "$file"; then
      if [ "$side" = release ]; then
        echo "the release build's $file holds $mark"
        status=1
      else
        found="$found$mark "
      fi
    fi
  done
  if [ "$side" = release ]; then releases=$((releases + 1)); else hooked=$((hooked + 1)); fi
done
[ "$releases" -gt 0 ] || { echo "no release files given"; exit 1; }
if [ "$hooked" -gt 0 ]; then
  for mark in $marks; do
    case "$found" in
      *" $mark "*) ;;
      *) echo "the test build's files lack $mark: the search proves nothing"; status=1 ;;
    esac
  done
fi
[ "$status" -eq 0 ] && echo "no test hooks in the $releases release files"
exit "$status"
