"""NFS of a simulated node, which has no NFS in its kernel.

The storage behind every node's /mnt is a directory of the cluster's storage (a tmpfs of
scripts/simcluster's state directory). Exporting a directory below /mnt records it in the
node's server state; a client "mounts" it by bind-mounting the server's directory from that
storage onto its mount point, so a file written on one node is there on every node. Binding
needs CAP_SYS_ADMIN, which nothing reachable over SSH holds: the node's mount helper
(nfs-mount-helper, started by scripts/simcluster) does it and records each mount, and the
tools that show mounts (findmnt, mount, df) show a recorded mount as the NFS mount it stands
for. Nothing here reports a mount, an export or a running server that is not really there.

Layout (node view):
  /run/simnode/nfs-server/   this node's server state: exports.json, active (read-write)
  /run/simnode/storage/      every node's storage, read-only: node-K/mnt, node-K/nfs
  /run/simnode/nfs-client/   mounts.json, the helper's records; helper.sock
"""
import fnmatch
import ipaddress
import json
import os
import socket
import subprocess
import sys

import helvo_sim

SERVER_DIR = "/run/simnode/nfs-server"
STORAGE_DIR = "/run/simnode/storage"
CLIENT_DIR = "/run/simnode/nfs-client"
HELPER_SOCKET = os.path.join(CLIENT_DIR, "helper.sock")
MOUNTS_FILE = os.path.join(CLIENT_DIR, "mounts.json")
EXPORT_ROOT = "/mnt"
NFS_PACKAGES = {"nfs-kernel-server", "nfs-common", "nfs-utils", "rpcbind"}
NFS_UNITS = {"nfs-kernel-server", "nfs-server"}
MOUNT_FAILURE = 32  # mount(8)'s exit code for a failed mount


class Failure(Exception):
    def __init__(self, message, code=1):
        super().__init__(message)
        self.code = code


def write_json(path, value):
    tmp = path + ".new"
    with open(tmp, "w") as f:
        json.dump(value, f)
    os.replace(tmp, path)


def read_json(path, default):
    try:
        with open(path) as f:
            return json.load(f)
    except (FileNotFoundError, ValueError):
        return default


# ---------------------------------------------------------------- names and addresses

def hosts_table():
    table = []
    try:
        with open("/etc/hosts") as f:
            for line in f:
                fields = line.split("#", 1)[0].split()
                if len(fields) >= 2:
                    table.append((fields[0], fields[1:]))
    except FileNotFoundError:
        pass
    return table


def resolve(host):
    """The IPv4 address of a name or address, by /etc/hosts (the nodes have no DNS)."""
    try:
        return str(ipaddress.IPv4Address(host))
    except ValueError:
        pass
    for address, names in hosts_table():
        if host in names and "." in address:
            return address
    return None


def names_of(address):
    return [name for a, names in hosts_table() if a == address for name in names]


def node_of(address):
    """The node number of a cluster address (node k is SUBNET.(10+k)) that has storage."""
    subnet = helvo_sim.settings()["SIM_SUBNET"] + "."
    if not address or not address.startswith(subnet):
        return None
    last = int(address[len(subnet):])
    k = last - 10
    if k < 1 or not os.path.isdir(os.path.join(STORAGE_DIR, "node-%d" % k)):
        return None
    return k


def own_addresses():
    out = subprocess.run(["ip", "-o", "-4", "addr", "show", "scope", "global"], capture_output=True, text=True).stdout
    return [line.split()[3].split("/")[0] for line in out.splitlines() if len(line.split()) > 3]


def client_matches(client, addresses):
    """Whether an exports(5) client pattern admits a client with these addresses."""
    if client == "*":
        return True
    for address in addresses:
        ip = ipaddress.IPv4Address(address)
        if "/" in client:
            try:
                if ip in ipaddress.IPv4Network(client, strict=False):
                    return True
            except ValueError:
                pass
            continue
        if client == address:
            return True
        if any(fnmatch.fnmatchcase(name, client) for name in names_of(address)):
            return True
        if resolve(client) == address:
            return True
    return False


# ---------------------------------------------------------------- server side

def parse_exports(text, source="/etc/exports"):
    """exports(5) lines as [{"path", "clients": [{"host", "options"}]}]."""
    exports = []
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        words = line.split()
        path = words[0]
        if not path.startswith("/"):
            raise Failure("exportfs: %s:%d: bad export path \"%s\"" % (source, number, path))
        clients = []
        for word in words[1:]:
            host, _, options = word.partition("(")
            if options and not options.endswith(")"):
                raise Failure("exportfs: %s:%d: syntax error in \"%s\"" % (source, number, word))
            clients.append({"host": host or "*", "options": options[:-1] if options else "ro,sync,root_squash"})
        if not clients:
            clients.append({"host": "*", "options": "ro,sync,root_squash"})
        exports.append({"path": path, "clients": clients})
    return exports


def check_exportable(path):
    real = os.path.realpath(path)
    if not os.path.isdir(real):
        raise Failure("exportfs: Failed to stat %s: No such file or directory" % path)
    if real != EXPORT_ROOT and not real.startswith(EXPORT_ROOT + "/"):
        raise Failure("exportfs: %s cannot be exported from a simulated node: only directories below %s are "
                      "backed by the cluster's storage" % (path, EXPORT_ROOT))


def reexport():
    """exportfs -r: the export table becomes what /etc/exports says."""
    try:
        with open("/etc/exports") as f:
            text = f.read()
    except FileNotFoundError:
        text = ""
    exports = parse_exports(text)
    for export in exports:
        check_exportable(export["path"])
    os.makedirs(SERVER_DIR, exist_ok=True)
    write_json(os.path.join(SERVER_DIR, "exports.json"), exports)
    return exports


def server_exports(server_dir=SERVER_DIR):
    return read_json(os.path.join(server_dir, "exports.json"), [])


def server_active(server_dir=SERVER_DIR):
    return os.path.exists(os.path.join(server_dir, "active"))


# ---------------------------------------------------------------- client side

def valid_mounts():
    """The helper's records whose mount is still there (same mount id at the same place)."""
    records = read_json(MOUNTS_FILE, [])
    present = {}
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            present[fields[0]] = fields[4].encode().decode("unicode_escape")
    return [r for r in records if present.get(str(r["id"])) == r["target"]]


def ask_helper(request):
    """Sends one request to the node's mount helper; its answer as (exit code, message)."""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(HELPER_SOCKET)
            s.sendall((json.dumps(request) + "\n").encode())
            s.shutdown(socket.SHUT_WR)
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
    except OSError as e:
        raise Failure("%s: the node's mount helper does not answer (%s)" % (request.get("tool", "mount"), e),
                      MOUNT_FAILURE)
    answer = json.loads(data.decode() or "{}")
    return answer.get("code", MOUNT_FAILURE), answer.get("message", "")


def split_source(source):
    host, sep, path = source.rpartition(":")
    if not sep or not host or not path.startswith("/"):
        return None
    return host.strip("[]"), os.path.normpath(path)


def nfs_fstype(requested, options):
    for option in options.split(","):
        if option.startswith("vers=") or option.startswith("nfsvers="):
            return "nfs" if option.split("=", 1)[1].startswith(("2", "3")) else "nfs4"
    return "nfs4" if requested in ("nfs", "nfs4", "", None) else requested


def fstab_entry(mounted):
    """The /etc/fstab line whose source or mount point is `mounted`: (source, target, type, options)."""
    try:
        with open("/etc/fstab") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return None
    found = None
    for raw in lines:
        fields = raw.split("#", 1)[0].split()
        if len(fields) >= 3 and (fields[0] == mounted or fields[1] == mounted.rstrip("/") or fields[1] == mounted):
            found = (fields[0], fields[1], fields[2], fields[3] if len(fields) > 3 else "defaults")
    return found


def request_mount(tool, source, target, fstype, options):
    code, message = ask_helper({"op": "mount", "tool": tool, "source": source, "target": target,
                                "fstype": fstype or "nfs", "options": options or ""})
    if message:
        print(message, file=sys.stderr if code else sys.stdout)
    return code


def request_umount(tool, mounted):
    code, message = ask_helper({"op": "umount", "tool": tool, "mounted": mounted})
    if message:
        print(message, file=sys.stderr if code else sys.stdout)
    return code


# ---------------------------------------------------------------- tables of mounts

def real_mount_rows(extra_columns=()):
    columns = ["ID", "TARGET", "SOURCE", "FSTYPE", "OPTIONS"] + [c for c in extra_columns if c not in
                                                                ("ID", "TARGET", "SOURCE", "FSTYPE", "OPTIONS")]
    out = subprocess.run(["/usr/bin/findmnt", "-J", "-l", "-o", ",".join(columns)], capture_output=True,
                         text=True)
    if out.returncode != 0:
        raise Failure(out.stderr.strip() or "findmnt failed")
    rows = json.loads(out.stdout)["filesystems"]
    overlay = {str(r["id"]): r for r in valid_mounts()}
    for row in rows:
        record = overlay.get(str(row["id"]))
        if record:
            row.update(source=record["source"], fstype=record["fstype"], options=record["options"])
            for key in ("fs-options", "vfs-options"):
                if key in row:
                    row[key] = record["options"]
    return rows


def exec_real(path, argv):
    os.execv(path, [path] + argv)
