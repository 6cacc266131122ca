#!/bin/sh
# Makes the material of the signature tests with the real minisign, into the folder OUT:
#   maker, second, stranger .pub/.key   three key pairs (secret keys without a password)
#   archive.bin                          300,007 random bytes (not a whole number of read pieces)
#   archive.ed.minisig                   by maker, prehashed (minisign's default)
#   archive.legacy.minisig               by maker, the legacy algorithm (-l)
#   archive.second.minisig               by second, prehashed
#   archive.stranger.minisig             by stranger, prehashed
#   empty.bin, empty.ed.minisig, empty.legacy.minisig   an empty file, by maker
# Every signature's trusted comment is "name:Model_M_V2.1". The build runs it on the build machine,
# for the Windows test programs too.
#
#   make_signatures.sh MINISIGN OUT
set -eu
minisign=$1 out=$2
rm -rf "$out"
mkdir -p "$out"
cd "$out"
for key in maker second stranger; do
  "$minisign" -G -W -f -p "$key.pub" -s "$key.key" >/dev/null
done
head -c 300007 /dev/urandom >archive.bin
: >empty.bin
sign() {  # KEY FILE SIGNATURE [-l]
  "$minisign" -S ${4:-} -s "$1.key" -m "$2" -x "$3" -t "name:Model_M_V2.1" >/dev/null
}
sign maker archive.bin archive.ed.minisig
sign maker archive.bin archive.legacy.minisig -l
sign second archive.bin archive.second.minisig
sign stranger archive.bin archive.stranger.minisig
sign maker empty.bin empty.ed.minisig
sign maker empty.bin empty.legacy.minisig -l
touch made
