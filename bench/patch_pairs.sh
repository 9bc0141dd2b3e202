# Input pairs of the patch benchmarks and their common settings; sourced
# from the repo root (BUILD_DIR picks the build folder).
source bench/lib.sh
root=$PWD
build=${BUILD_DIR:-build-bench}

# binaries BYTES: real program binaries, in a fixed order, cut to size (the
# writers stop early on a closed pipe, which is not a failure here).
binaries() {
  find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size +1M 2>/dev/null | LC_ALL=C sort |
    while read -r f; do cat "$f" || break; done | head -c "$1" || true
}

# synthetic_pair OLD NEW: 16 MiB of binaries and a copy with 3000 scattered
# edits of 1-8 bytes and one inserted 256 KiB block of other binaries.
synthetic_pair() {
  local block=$2.block
  binaries $((16 << 20)) >"$1"
  binaries $(((19 << 20) + (256 << 10))) | tail -c $((256 << 10)) >"$block"
  perl -e '
    local $/; open(my $in, "<:raw", $ARGV[0]) or die; my $d = <$in>;
    open(my $bl, "<:raw", $ARGV[1]) or die; my $block = <$bl>;
    srand(1234);
    for (1 .. 3000) {
      my $at = int(rand(length($d) - 16));
      substr($d, $at, 1 + int(rand(8))) = join("", map { chr(int(rand(256))) } 1 .. 1 + int(rand(8)));
    }
    substr($d, int(length($d) / 3), 0) = $block;
    open(my $out, ">:raw", $ARGV[2]) or die; print $out $d;
  ' "$1" "$block" "$2"
  rm -f "$block"
}

# llvm_pair MIB OLD NEW: the first MIB MiB of the LLVM 14 and LLVM 15
# libraries (two releases of one large program).
llvm_pair() {
  head -c $(($1 << 20)) /usr/lib/x86_64-linux-gnu/libLLVM-14.so.1 >"$2"
  head -c $(($1 << 20)) /usr/lib/x86_64-linux-gnu/libLLVM-15.so.1 >"$3"
}
