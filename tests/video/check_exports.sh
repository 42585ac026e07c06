#!/bin/sh
# Fails unless the library's dynamic symbol table defines exactly the sixteen
# exported functions (and nothing of C++ or of the libraries linked in).
set -eu
lib=$1
expected="CancelCalls
CountFrames
CreateVideoU
FreeVideo
GetDisplaySize
GetDurationMS
GetFrame
GetFrameByMSTime
GetHeight
GetKeyFrameTimesMS
GetPacketSizes
GetWidth
SetScheduleMS
ShutDown
StartUp
VideoExists"
actual=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort)
if [ "$actual" != "$expected" ]; then
  echo "export table of $lib differs:"
  printf '%s\n' "$actual"
  exit 1
fi
types=$(nm -D --defined-only "$lib" | awk '{print $2}' | sort -u)
if [ "$types" != "T" ]; then
  echo "exports that are not functions: $types"
  exit 1
fi
echo "exports ok"
