#!/usr/bin/env bash
# Wall time of --identity and --generate-identity over repeated runs; prints the medians.
# Usage: bench/identity_modes.sh [path-to-tool] [runs]
set -euo pipefail
tool=${1:-build/src/quarn-vrim-listener}
runs=${2:-200}
key=$("$tool" --generate-identity | sed -E 's/.*"private_key":"([0-9a-f]{64})".*/\1/')

median_ms() {
  local mode=$1 input=$2
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    printf '%s' "$input" | "$tool" "$mode" >/dev/null
    end=$(date +%s%N)
    echo $(( (end - start) / 1000 ))
  done | sort -n | awk '{ a[NR] = $1 } END { printf "%.2f", a[int((NR + 1) / 2)] / 1000 }'
}

echo "--identity median: $(median_ms --identity "{\"private_key\":\"$key\"}") ms over $runs runs"
echo "--generate-identity median: $(median_ms --generate-identity "") ms over $runs runs"
