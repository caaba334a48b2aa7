#!/usr/bin/python3
# The UDP endpoints' peer, with a frame layout and CRC-16/X-25 of its own.
#   udp_peer.py send ADDRESS PORT SPEC   sends the datagrams of SPEC (a JSON list)
#   udp_peer.py write FILE SPEC          writes the first datagram of SPEC to FILE
#   udp_peer.py listen PORT GROUP|- COUNT SECONDS
#                                        prints one JSON line per datagram received
# A SPEC item: {"body": hex} one data frame; "kind" another kind byte; "length" a
# length field of its own (header CRC made for it); "headerCrc"/"bodyCrc": "bad"
# a wrong CRC; "append": hex bytes after the frame; or {"raw": hex}.
import json
import socket
import struct
import sys
import time


def crc16_x25(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc ^ 0xFFFF


assert crc16_x25(b'123456789') == 0x906E  # the published check value


def datagram(item):
    if 'raw' in item:
        return bytes.fromhex(item['raw'])
    body = bytes.fromhex(item.get('body', ''))
    head = bytes([item.get('kind', 0xFF)]) + struct.pack('>H', item.get('length', len(body)))
    crc = crc16_x25(head) ^ (0x5555 if item.get('headerCrc') == 'bad' else 0)
    out = head + struct.pack('>H', crc) + body
    if body:
        crc = crc16_x25(body) ^ (0x5555 if item.get('bodyCrc') == 'bad' else 0)
        out += struct.pack('>H', crc)
    return out + bytes.fromhex(item.get('append', ''))


def check(data):
    if len(data) < 5 or data[0] != 0xFF or crc16_x25(data[:3]) != struct.unpack('>H', data[3:5])[0]:
        return None
    length = struct.unpack('>H', data[1:3])[0]
    if len(data) != (5 if length == 0 else length + 7):
        return None
    body = data[5:5 + length]
    if length and crc16_x25(body) != struct.unpack('>H', data[5 + length:])[0]:
        return None
    return body


def main():
    mode = sys.argv[1]
    if mode == 'send':
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
        for item in json.loads(sys.argv[4]):
            s.sendto(datagram(item), (sys.argv[2], int(sys.argv[3])))
            time.sleep(0.02)
    elif mode == 'write':
        with open(sys.argv[2], 'wb') as f:
            f.write(datagram(json.loads(sys.argv[3])[0]))
    elif mode == 'listen':
        port, group, count, seconds = int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), float(sys.argv[5])
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(('', port))
        if group != '-':
            s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                         socket.inet_aton(group) + socket.inet_aton('0.0.0.0'))
        print(json.dumps({'ready': True}), flush=True)
        end = time.monotonic() + seconds
        while count > 0 and time.monotonic() < end:
            s.settimeout(max(0.01, end - time.monotonic()))
            try:
                data, sender = s.recvfrom(2048)
            except socket.timeout:
                break
            body = check(data)
            print(json.dumps({'ok': body is not None, 'body': (body or b'').hex(), 'from': sender[0]}), flush=True)
            count -= 1


main()
