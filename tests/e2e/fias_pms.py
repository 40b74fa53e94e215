"""A PMS's FIAS interface, written apart from Kestavel's own peer from the
public protocol's rules: records framed by STX and ETX, a two-letter record
type, then fields of a two-letter identifier, its value and '|'. The link
starts with LS and the link description (LD, LR per record, LA); LS and LA
keep it alive; LE ends it. It drives a key-card interface through KR (new
key, duplicate, two keys), KM, KD (wrong room, the room's card, no card: a
check-out) and KZ, and checks every KA against what the interface promises.
Usage: /usr/bin/python3 fias_pms.py PORT HOME BIN_DIR
(HOME: the service's folder, whose encoder/ the simulated encoder keeps;
BIN_DIR holds encoder-sim). The link's encoding is GBK.
"""
import datetime
import os
import socket
import subprocess
import sys

STX, ETX = 0x02, 0x03
port, home, bin_dir = int(sys.argv[1]), sys.argv[2], sys.argv[3]
failures = []


def check(condition, what):
    print(('ok   ' if condition else 'FAIL ') + what)
    if not condition:
        failures.append(what)


class Link:
    def __init__(self):
        self.sock = socket.create_connection(('127.0.0.1', port), timeout=20)
        self.buffer = b''

    def send(self, record):
        self.sock.sendall(bytes([STX]) + record.encode('gbk') + bytes([ETX]))

    def receive(self):
        while True:
            start = self.buffer.find(bytes([STX]))
            end = self.buffer.find(bytes([ETX]), start + 1) if start >= 0 else -1
            if start >= 0 and end > start:
                record = self.buffer[start + 1:end].decode('gbk')
                self.buffer = self.buffer[end + 1:]
                return record
            chunk = self.sock.recv(4096)
            if not chunk:
                raise EOFError('the interface closed the link')
            self.buffer += chunk

    def answer(self):
        """The next KA, answering the interface's keep-alives meanwhile."""
        while True:
            record = self.receive()
            if record.startswith('LS'):
                self.send('LA|')
            elif record.startswith('KA'):
                return fields(record)


def fields(record):
    """A record's fields by identifier: the type under 'type'."""
    out = {'type': record[:2]}
    for part in record[2:].split('|'):
        if len(part) >= 2:
            out[part[:2]] = part[2:]
    return out


def encoder(*command):
    env = dict(os.environ, READER_SIM_DIR=os.path.join(home, 'encoder'))
    subprocess.run([os.path.join(bin_dir, 'encoder-sim'), *command], check=True, env=env, capture_output=True)


def day(offset):
    return (datetime.date.today() + datetime.timedelta(days=offset)).strftime('%y%m%d')


link = Link()
# The link's start: the interface describes itself; the PMS answers LA.
description = []
while True:
    record = link.receive()
    description.append(record)
    if record.startswith('LA'):
        break
ld = [fields(r) for r in description if r.startswith('LD')]
check(len(ld) == 1 and ld[0].get('IF') == 'DL' and ld[0].get('V#'), 'LD names a door-lock interface and its version')
described = {fields(r)['RI']: fields(r)['FL'] for r in description if r.startswith('LR')}
check(all(t in described for t in ('KR', 'KD', 'KZ', 'KM', 'KA')), 'LR describes KR, KD, KZ, KM and KA')
check(all(f in described.get('KA', '') for f in ('AS', 'CT', 'KC', 'WS', 'G#')), 'KA carries AS, CT, KC, WS and G#')
link.send('LD|DA%s|TI120000|V#4.2|IFPM|' % day(0))
link.send('LA|')

stay = 'GA%s|GD%s|DT11:00|' % (day(1), day(2))
ka = None

# A new key for the room, on the blank card on the encoder.
link.send('KR|KC1|KTN|K#1|RN206|WS1|G#100|GN王五|' + stay)
ka = link.answer()
check(ka.get('AS') == 'OK' and ka.get('$2', '').isdigit() and ka.get('G#') == '100', 'KR N: OK with the card number')
first = ka.get('$2')

# A duplicate on another card.
encoder('blank')
link.send('KR|KC1|KTD|K#1|RN206|WS1|G#100|GN王五|' + stay)
ka = link.answer()
check(ka.get('AS') == 'OK', 'KR D: OK')

# Two keys: the second after another blank card is laid on.
encoder('blank')
link.send('KR|KC1|KTN|K#2|RN206|WS1|G#101|GN王五|' + stay)
ka1 = link.answer()
encoder('blank')
ka2 = link.answer()
check(ka1.get('AS') == 'OK' and ka2.get('AS') == 'OK', 'KR K#2: two OK answers')
check(ka1.get('$3') == '1/2' and ka2.get('$3') == '2/2', 'each of the two says which key it answers')

# The card on the encoder (key 2) read.
link.send('KZ|KC1|WS1|')
ka = link.answer()
check(ka.get('AS') == 'OK' and ka.get('$2') == ka2.get('$2') and ka.get('RN') == '206' and ka.get('$4') == 'valid',
      'KZ: the card, its room, and valid')

# A later departure for the card on the encoder.
link.send('KM|KC1|RN206|WS1|G#101|GA%s|GD%s|DT10:00|' % (day(1), day(3)))
ka = link.answer()
check(ka.get('AS') == 'OK' and ka.get('$2', '').isdigit(), 'KM: the card made again')

# A delete that names another room leaves the card alone.
link.send('KD|KC1|RN207|WS1|G#101|')
ka = link.answer()
check(ka.get('AS') == 'UR' and '206' in ka.get('CT', ''), 'KD of another room: UR, naming the card\'s room')

# The room's card deleted.
link.send('KD|KC1|RN206|WS1|G#101|')
ka = link.answer()
check(ka.get('AS') == 'OK', 'KD of the room\'s card: OK')

# No card on the encoder: the delete checks the room out.
encoder('remove')
link.send('KD|KC1|RN206|WS1|G#101|')
ka = link.answer()
check(ka.get('AS') == 'OK', 'KD without a card: the room checked out, OK')

# A record the interface does not take is answered, not ignored.
link.send('XY|')
ka = link.answer()
check(ka.get('AS') == 'UR', 'an unknown record: UR')

link.send('LE|')
print('the second FIAS peer: %d failed' % len(failures) if failures else 'the second FIAS peer: ok')
sys.exit(1 if failures else 0)
