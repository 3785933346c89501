#!/bin/sh
# Checks, once the program is linked, that every text the toolkit draws reaches the
# wrappers of src/platform/drawn_text.cpp, and removes the program when one does not:
#
#   check_text_seam.sh PROGRAM SYMBOL...
#
# For each wrapped toolkit function (SYMBOL, as the link step's --wrap names it) the
# program must hold the function itself (the toolkit linked in statically: a call from
# inside a shared library would never meet the wrapper) and its wrapper, the wrapper
# must be called, and no machine code may call, jump to or take the address of the
# function but the wrappers and the wrapped functions themselves (the short AddText draws
# through the long one after its own wrapper has noted the text). A reference the
# linker did not route, from a file that defines the function or through link-time
# optimisation, shows up as such a call.
set -eu
program=$1
shift

if ! objdump -f "$program" >/dev/null; then
  echo "check_text_seam: cannot read $program" >&2
  rm -f "$program"
  exit 1
fi
report=$(objdump -d --no-show-raw-insn "$program" | awk -v symbols="$*" '
  # The symbol an operand names, without its offset, PLT stub or compiler clone suffix
  # (X+0x1f, X@plt, X.constprop.0, X.cold): mangled names hold none of + @ .
  function base(name) { sub(/[+@.].*$/, "", name); return name }
  function known(name) { return (name in wrapped) || (substr(name, 1, 7) == "__wrap_" && substr(name, 8) in wrapped) }
  BEGIN {
    n = split(symbols, list, " ")
    for (i = 1; i <= n; ++i) wrapped[list[i]] = 1
  }
  # A function begins: "0000000000109a30 <_ZN10ImDrawList7AddText...>:"
  /^[0-9a-f]+ <.+>:$/ {
    raw = $2
    sub(/^</, "", raw)
    sub(/>:$/, "", raw)
    # A stub of the dynamic linker is no caller: a call through it is named where it is made.
    plt = raw ~ /@plt$/
    function_name = base(raw)
    if (!plt) defined[function_name] = 1
    next
  }
  plt { next }
  # Any operand naming a wrapped function or a wrapper: "call 109a30 <X>", "lea ... # 1f00 <X>"
  /<[^>]+>/ {
    line = $0
    while (match(line, /<[^>]+>/)) {
      target = substr(line, RSTART + 1, RLENGTH - 2)
      line = substr(line, RSTART + RLENGTH)
      t = base(target)
      if (!known(t)) continue
      if (t in wrapped) {
        if (!known(function_name)) bad[function_name " -> " target] = 1
      } else if (function_name != t) {
        called[t] = 1
      }
    }
  }
  END {
    for (i = 1; i <= n; ++i) {
      s = list[i]
      if (!(s in defined)) print "  " s " is not in the program: the toolkit must be linked in statically, and the name be its own"
      if (!(("__wrap_" s) in defined)) print "  the wrapper of " s " is not in the program"
      else if (!(("__wrap_" s) in called)) print "  nothing calls the wrapper of " s
    }
    for (b in bad) print "  " b " goes past the wrapper"
  }
')
if [ -n "$report" ]; then
  {
    echo "$program: the toolkit's text calls do not all reach src/platform/drawn_text.cpp, so characters"
    echo "missing from the fonts would never be asked for (the program is removed):"
    echo "$report" | c++filt
  } >&2
  rm -f "$program"
  exit 1
fi
