#!/bin/sh
# Makes the material of the signature tests with the real minisign, into the folder OUT:
#   maker, second, stranger .pub/.key   three key pairs (secret keys without a password)
#   short-id.pub/.key                    a key pair whose id minisign prints with fewer than 16 digits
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
# minisign prints a key id without its leading zeros: one in 16 keys has one.
for _ in $(seq 400); do
  "$minisign" -G -W -f -p short-id.pub -s short-id.key >/dev/null
  id=$(sed -n '1s/.* //p' short-id.pub)
  [ ${#id} -lt 16 ] && break
done
[ ${#id} -lt 16 ] || { echo "no key id with a leading zero in 400 keys" >&2; exit 1; }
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
