#!/usr/bin/env bash
# Writes a catalogue of N firmware entries (default 10000), each shaped like the sample
# catalogue's, with two news items, to standard output.
# Usage: bench/catalogue/make-catalogue.sh [N] >catalogue.json
set -euo pipefail
awk -v n="${1:-10000}" 'BEGIN {
  print "{\n  \"news\": ["
  print "    {\"type\": \"info\", \"message\": \"A catalogue of " n " firmware versions.\"},"
  print "    {\"type\": \"featureOrFixed\", \"message\": \"Every entry carries features and fixed faults.\"}"
  print "  ],\n  \"firmwares\": ["
  for (i = 1; i <= n; i++) {
    board = (i % 2) ? "S" : "M"
    printf "    {\"name\": \"Model_%s_V%d.%d\", \"tag\": [\"%s\", \"%s\"], \"url\": \"{base}/Model_%s_V%d.%d.zip\",\n",
           board, int(i / 100), i % 100, (i % 3) ? "stable" : "beta", (board == "S") ? "mainboard" : "screen",
           board, int(i / 100), i % 100
    printf "     \"details\": [{\"type\": \"feature\", \"description\": [\"Faster homing, step %d.\", \"Resume after a power loss.\"]},\n", i
    printf "                 {\"type\": \"bug\", \"description\": [\"The first layer is no longer lost after resume %d.\"]}]}%s\n",
           i, (i < n) ? "," : ""
  }
  print "  ]\n}"
}'
