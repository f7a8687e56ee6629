# Shared by the update benchmarks that serve a site with nginx (sourced, not run).
#
#   upd_nginx_start SITE_ROOT LOG [RATE]   serves SITE_ROOT (whose pc/ is the site) on a free
#                        loopback port with the cache rules quillmark-publish writes; one log
#                        line per answer: "METHOD URI STATUS BODY_BYTES ALL_BYTES"; RATE (e.g.
#                        20m) slows every file answer. Sets UPD_NGINX_PID and UPD_BASE.
#   upd_nginx_stop       stops it (by its process id)
#   upd_served LOG SKIP [PATTERN]  body bytes of the answers after the first SKIP log lines
#                        whose address matches PATTERN (default: objects, chunks and patches)
#   upd_lines LOG        the log's lines so far

NGINX=/usr/sbin/nginx

upd_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

upd_nginx_start() {
  local root="$1" log="$2" rate="${3:-}"
  [ -x "$NGINX" ] || { echo "nginx is needed (scripts/deps.sh installs it)" >&2; return 1; }
  local prefix="$tmp/nginx"
  mkdir -p "$prefix/tmp"
  local port
  port="$(upd_free_port)"
  local extra=""
  [ -n "$rate" ] && extra="limit_rate $rate;"
  "$PUBLISH" cache-rules --location /pc/ > "$prefix/cache-rules.conf"
  if [ -n "$extra" ]; then
    sed -i "s|always; }|always; $extra }|" "$prefix/cache-rules.conf"
  fi
  local user=""
  [ "$(id -u)" -eq 0 ] && user="user root;"
  cat > "$prefix/nginx.conf" <<EOF
$user
worker_processes 1;
pid $prefix/nginx.pid;
error_log $prefix/error.log warn;
events { worker_connections 512; }
http {
  types { application/json json; }
  default_type application/octet-stream;
  sendfile on;
  keepalive_timeout 30;
  server_tokens off;
  client_body_temp_path $prefix/tmp/body;
  proxy_temp_path $prefix/tmp/proxy;
  fastcgi_temp_path $prefix/tmp/fastcgi;
  uwsgi_temp_path $prefix/tmp/uwsgi;
  scgi_temp_path $prefix/tmp/scgi;
  log_format bench '\$request_method \$request_uri \$status \$body_bytes_sent \$bytes_sent';
  server {
    listen 127.0.0.1:$port;
    access_log $log bench;
    root $root;
    include $prefix/cache-rules.conf;
  }
}
EOF
  "$NGINX" -p "$prefix" -c "$prefix/nginx.conf" -e "$prefix/error.log" -g "daemon off;" &
  UPD_NGINX_PID=$!
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.05
  done
  UPD_BASE="http://127.0.0.1:$port/pc/"
}

upd_nginx_stop() {
  if [ -n "${UPD_NGINX_PID:-}" ]; then
    kill "$UPD_NGINX_PID" 2>/dev/null || true
    wait "$UPD_NGINX_PID" 2>/dev/null || true
    UPD_NGINX_PID=""
  fi
}

upd_lines() { if [ -f "$1" ]; then wc -l < "$1"; else echo 0; fi; }

upd_served() {
  local log="$1" skip="$2" pattern="${3:-^/pc/(objects|chunks|patches)/}"
  awk -v skip="$skip" -v pat="$pattern" 'NR > skip && $2 ~ pat { sum += $4 } END { printf "%d", sum }' "$log"
}
