"""A clickhouse-server of its own for a test or a benchmark: Debian's package, started as a plain
process with a small config, listening on loopback ports picked at random, its data in a folder
given, one user with a password; stopped by the process id it started.

    server = Server(folder, user, password)            # or Server(folder, user, password, tcp, shards)
    server.start(); server.query("SELECT 1"); server.stop()

A server given `shards` (their native ports on loopback) knows them as the cluster `farm`.
"""
import base64
import http.client
import os
import socket
import subprocess
import time
import urllib.parse


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def xml(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace("'", "&apos;")


class Server:
    def __init__(self, folder, user, password, tcp=None, shards=None):
        self.folder = folder
        self.user = user
        self.password = password
        self.http = free_port()
        self.tcp = tcp or free_port()
        self.process = None
        os.makedirs(folder, exist_ok=True)
        cluster = ""
        if shards:
            replicas = "".join(
                f"<shard><replica><host>127.0.0.1</host><port>{port}</port><user>{xml(user)}</user>"
                f"<password>{xml(password)}</password></replica></shard>" for port in shards)
            cluster = f"<remote_servers><farm>{replicas}</farm></remote_servers>"
        with open(os.path.join(folder, "config.xml"), "w") as out:
            out.write(f"""<yandex>
  <logger><level>warning</level><log>{folder}/server.log</log><errorlog>{folder}/error.log</errorlog></logger>
  <listen_host>127.0.0.1</listen_host>
  <http_port>{self.http}</http_port>
  <tcp_port>{self.tcp}</tcp_port>
  <path>{folder}/data/</path>
  <tmp_path>{folder}/tmp/</tmp_path>
  <users_config>{folder}/users.xml</users_config>
  <default_profile>default</default_profile>
  <default_database>default</default_database>
  <mark_cache_size>67108864</mark_cache_size>
  {cluster}
</yandex>
""")
        with open(os.path.join(folder, "users.xml"), "w") as out:
            out.write(f"""<yandex>
  <profiles><default></default></profiles>
  <users><{user}><password>{xml(password)}</password><networks><ip>127.0.0.1</ip></networks>
    <profile>default</profile><quota>default</quota></{user}></users>
  <quotas><default></default></quotas>
</yandex>
""")

    def start(self):
        with open(os.path.join(self.folder, "stdout"), "ab") as log:
            self.process = subprocess.Popen(
                ["clickhouse-server", f"--config-file={self.folder}/config.xml"], cwd=self.folder,
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        deadline = time.time() + 60
        while time.time() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"clickhouse-server exited: see {self.folder}/error.log")
            try:
                if self.query("SELECT 1") == "1\n":
                    return
            except (OSError, RuntimeError, http.client.HTTPException):
                pass
            time.sleep(0.1)
        self.stop()
        raise RuntimeError("clickhouse-server did not answer within 60 s")

    def stop(self, kill=False):
        """Ends the process this object started (SIGTERM, or SIGKILL when `kill`)."""
        if self.process is None or self.process.poll() is not None:
            return
        if kill:
            self.process.kill()
        else:
            self.process.terminate()
        try:
            self.process.wait(60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def url(self, database):
        return f"http://127.0.0.1:{self.http}/?database={database}"

    def query(self, sql, database="default"):
        connection = http.client.HTTPConnection("127.0.0.1", self.http, timeout=120)
        token = base64.b64encode(f"{self.user}:{self.password}".encode()).decode()
        try:
            connection.request("POST", "/?" + urllib.parse.urlencode({"database": database}), body=sql.encode(),
                               headers={"Authorization": "Basic " + token})
            answer = connection.getresponse()
            text = answer.read().decode()
        finally:
            connection.close()
        if answer.status != 200:
            raise RuntimeError(f"HTTP {answer.status}: {text}\n  in: {sql}")
        return text

    def rows(self, sql, database="default"):
        return [line.split("\t") for line in self.query(sql, database).splitlines()]
