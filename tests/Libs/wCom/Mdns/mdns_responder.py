#!/usr/bin/python3
"""mDNS responder for the browser's peer test: python3-zeroconf announces one
_http._tcp service on the given IPv4 interface address until it is terminated.

  mdns_responder.py ADDRESS
"""
import signal
import socket
import sys
import time

from zeroconf import IPVersion, ServiceInfo, Zeroconf

address = sys.argv[1]
zc = Zeroconf(interfaces=[address], ip_version=IPVersion.V4Only)
info = ServiceInfo("_http._tcp.local.", "Boiler Room._http._tcp.local.",
                   addresses=[socket.inet_aton(address), socket.inet_pton(socket.AF_INET6, "fd00::77:2")],
                   port=8080, properties={"id": "7", "gen": "2"}, server="boiler.local.")
signal.signal(signal.SIGTERM, lambda *_: (zc.close(), sys.exit(0)))
zc.register_service(info)
while True:
    time.sleep(1)
