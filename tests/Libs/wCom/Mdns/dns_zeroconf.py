#!/usr/bin/python3
"""DNS messages through python3-zeroconf's own codec, for the codec tests.

  build           prints the hex of a response zeroconf builds (PTR, SRV, TXT, A, AAAA, NSEC)
  parse HEX       prints every record zeroconf reads from the message, one per line:
                  section type class-with-unique-bit ttl name data
"""
import sys

from zeroconf import (DNSAddress, DNSIncoming, DNSNsec, DNSOutgoing, DNSPointer, DNSService, DNSText, const)

UNIQUE = const._CLASS_IN | const._CLASS_UNIQUE


def build():
    out = DNSOutgoing(const._FLAGS_QR_RESPONSE | const._FLAGS_AA)
    out.add_answer_at_time(DNSPointer("_http._tcp.local.", const._TYPE_PTR, const._CLASS_IN, 4500,
                                      "Kitchen Relay._http._tcp.local."), 0)
    out.add_additional_answer(DNSService("Kitchen Relay._http._tcp.local.", const._TYPE_SRV, UNIQUE, 120, 1, 2, 8080,
                                         "relay-7.local."))
    out.add_additional_answer(DNSText("Kitchen Relay._http._tcp.local.", const._TYPE_TXT, UNIQUE, 4500,
                                      b"\x05gen=2\x06id=abc\x03app"))
    out.add_additional_answer(DNSAddress("relay-7.local.", const._TYPE_A, UNIQUE, 120, bytes([10, 1, 2, 3])))
    out.add_additional_answer(DNSAddress("relay-7.local.", const._TYPE_AAAA, UNIQUE, 120,
                                         bytes.fromhex("fd000000000000000000000000000007")))
    out.add_additional_answer(DNSNsec("relay-7.local.", const._TYPE_NSEC, UNIQUE, 120, "relay-7.local.", [1, 28]))
    print(out.packets()[0].hex())


def parse(text):
    incoming = DNSIncoming(bytes.fromhex(text))
    for r in incoming.answers:
        if isinstance(r, DNSPointer):
            data = r.alias
        elif isinstance(r, DNSService):
            data = "%d %d %d %s" % (r.priority, r.weight, r.port, r.server)
        elif isinstance(r, DNSText):
            data = r.text.hex()
        elif isinstance(r, DNSAddress):
            data = r.address.hex()
        elif isinstance(r, DNSNsec):
            data = "%s %s" % (r.next_name, ",".join(str(t) for t in r.rdtypes))
        else:
            data = "?"
        print("%d %d %d %s %s" % (r.type, r.class_ | (0x8000 if r.unique else 0), r.ttl, r.name, data))


if __name__ == "__main__":
    if sys.argv[1] == "build":
        build()
    else:
        parse(sys.argv[2])
