# Shell functions for running Portwright on the lab's hosts; sourced by the demo and the
# end-to-end tests after `eval "$(scripts/lab up NAME)"`.

# lab_on_lan VARLIB COMMAND...: runs a command on the LAN host with /var/lib replaced by the
# folder VARLIB (a private mount namespace), so the firewall's policy store lives there and the
# host's own /var/lib is never touched.
lab_on_lan() {
  local varlib=$1
  shift
  mkdir -p "$varlib/portwright"
  ip netns exec "$LAB_LAN_NS" unshare --mount --propagation private \
    sh -c 'mount --bind "$0" /var/lib && exec "$@"' "$varlib" "$@"
}

# lab_listen NAMESPACE PORT MESSAGE [PYTHON]: a TCP listener in the background that answers
# every connection with MESSAGE; PYTHON names the interpreter binary (a copy of it serves as an
# authorized program). Returns once the port listens.
lab_listen() {
  local ns=$1 port=$2 message=$3 python=${4:-/usr/bin/python3}
  ip netns exec "$ns" "$python" -c '
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("0.0.0.0", int(sys.argv[1])))
s.listen()
while True:
    c, _ = s.accept()
    c.sendall(sys.argv[2].encode() + b"\n")
    c.close()' "$port" "$message" >/dev/null 2>&1 &
  disown
  local _
  for _ in $(seq 50); do
    ip netns exec "$ns" ss -Hltn "sport = :$port" | grep -q LISTEN && return 0
    sleep 0.1
  done
  echo "lab: nothing listens on port $port in $ns" >&2
  return 1
}

# lab_probe NAMESPACE HOST PORT: one TCP connection with a 2 s deadline; prints what happened
# and succeeds only when the listener answered.
lab_probe() {
  ip netns exec "$1" /usr/bin/python3 -c '
import socket, sys
try:
    c = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=2)
    print("connected:", c.recv(200).decode().strip())
except OSError as e:
    print("no connection:", e)
    sys.exit(1)' "$2" "$3"
}

# lab_listen6 NAMESPACE PORT MESSAGE: as lab_listen, on IPv6 only ([::]).
lab_listen6() {
  local ns=$1 port=$2 message=$3
  ip netns exec "$ns" /usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET6)
s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("::", int(sys.argv[1])))
s.listen()
while True:
    c, _ = s.accept()
    c.sendall(sys.argv[2].encode() + b"\n")
    c.close()' "$port" "$message" >/dev/null 2>&1 &
  disown
  local _
  for _ in $(seq 50); do
    ip netns exec "$ns" ss -Hltn6 "sport = :$port" | grep -q LISTEN && return 0
    sleep 0.1
  done
  echo "lab: nothing listens on IPv6 port $port in $ns" >&2
  return 1
}

# lab_udp_echo6 NAMESPACE PORT: a UDP echo on IPv6 ([::]) in the background, answering each
# datagram with "echo: " and the datagram.
lab_udp_echo6() {
  local ns=$1 port=$2
  ip netns exec "$ns" /usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
s.bind(("::", int(sys.argv[1])))
while True:
    data, peer = s.recvfrom(2048)
    s.sendto(b"echo: " + data, peer)' "$port" >/dev/null 2>&1 &
  disown
  local _
  for _ in $(seq 50); do
    ip netns exec "$ns" ss -Hlun6 "sport = :$port" | grep -q . && return 0
    sleep 0.1
  done
  echo "lab: no UDP echo on IPv6 port $port in $ns" >&2
  return 1
}

# lab_udp_probe NAMESPACE HOST PORT: one datagram with a 2 s deadline for the answer; prints
# what happened and succeeds only when the echo answered.
lab_udp_probe() {
  ip netns exec "$1" /usr/bin/python3 -c '
import socket, sys
host, port = sys.argv[1], int(sys.argv[2])
family = socket.AF_INET6 if ":" in host else socket.AF_INET
s = socket.socket(family, socket.SOCK_DGRAM)
s.settimeout(2)
try:
    s.sendto(b"ping", (host, port))
    print("answered:", s.recv(200).decode().strip())
except OSError as e:
    print("no answer:", e)
    sys.exit(1)' "$2" "$3"
}
