# Sourced by scripts/demo.sh and bench/window_update_vs_command.sh.
#
# start_loopback_nginx <folder> <pki> <content> <access log or off> <port>...
#   nginx over HTTPS on loopback with the test CA's server certificate,
#   serving <content>; its configuration, pid and logs live in <folder>. Tries
#   the ports in turn until the dev manifest answers, then sets `port` and
#   `nginx_pid` and returns 0; returns 1 (port empty) when none worked.
start_loopback_nginx() {
  local folder=$1 pki=$2 content=$3 access_log=$4 candidate
  shift 4
  mkdir -p "$folder"
  port=""
  nginx_pid=""
  for candidate in "$@"; do
    cat >"$folder/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $folder/nginx.pid;
error_log $folder/error.log warn;
events { worker_connections 64; }
http {
  access_log $access_log;
  client_body_temp_path $folder/body;
  proxy_temp_path $folder/proxy;
  fastcgi_temp_path $folder/fastcgi;
  uwsgi_temp_path $folder/uwsgi;
  scgi_temp_path $folder/scgi;
  sendfile on;
  types { application/json json; application/octet-stream vdp; }
  server {
    listen 127.0.0.1:$candidate ssl;
    ssl_certificate $pki/server.pem;
    ssl_certificate_key $pki/server.key;
    root $content;
  }
}
CONF
    nginx -c "$folder/nginx.conf" -p "$folder" >/dev/null 2>&1 &
    nginx_pid=$!
    for _ in $(seq 50); do
      if curl -sf --cacert "$pki/ca.pem" -o /dev/null \
        "https://127.0.0.1:$candidate/gloamvale/manifests/dev/launcher_manifest_v1.json"; then
        port=$candidate
        return 0
      fi
      kill -0 "$nginx_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  done
  nginx_pid=""
  return 1
}
