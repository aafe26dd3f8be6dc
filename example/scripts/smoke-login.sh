#!/usr/bin/env bash
# Smoke test: logs in against a running service.
set -euo pipefail

# [int->REQ-LOGIN-001]
smoke_login() {
  local status
  status=$(curl -s -o /dev/null -w '%{http_code}' -d 'user=alice&password=secret' "$BASE_URL/login")
  [[ $status == 200 ]]
}

smoke_login
echo "login ok"
