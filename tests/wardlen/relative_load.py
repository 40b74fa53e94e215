"""A program that loads the library by a relative path and then changes its
working folder (a PMS that chdirs into its own data folder) still gets the
encoder driver beside the library, not a libReader.so of the new folder.
Usage: /usr/bin/python3 relative_load.py BIN_DIR   (BIN_DIR holds libWardlen.so, lockdb-sim, encoder-sim)
"""
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile

bin_dir = os.path.abspath(sys.argv[1])
home = tempfile.mkdtemp(prefix='wardlen-relative-')
elsewhere = tempfile.mkdtemp(prefix='wardlen-elsewhere-')
try:
    subprocess.run([os.path.join(bin_dir, 'lockdb-sim'), 'init', home], check=True, capture_output=True)
    with open(os.path.join(home, 'Wardlen.ini'), 'w') as f:
        f.write('[LockDatabase]\nEngine=sqlite\n')
    os.environ['WARDLEN_HOME'] = home
    os.environ['READER_SIM_DIR'] = os.path.join(home, 'encoder')
    subprocess.run([os.path.join(bin_dir, 'encoder-sim'), 'blank'], check=True, capture_output=True)
    # What someone left in the folder the program moves to.
    with open(os.path.join(elsewhere, 'libReader.so'), 'w') as f:
        f.write('not the encoder driver\n')

    os.chdir(bin_dir)
    wardlen = ctypes.CDLL('./libWardlen.so')
    os.chdir(elsewhere)
    started = wardlen.StartSession_v2(1, 8, None, b'Desk')
    wardlen.EndSession()
    log_path = os.path.join(home, 'Wardlen.log')
    log = open(log_path, encoding='utf-8', errors='replace').read() if os.path.exists(log_path) else ''
    if started != 0 or elsewhere in log:
        print(f'FAIL: the session started with {started}; Wardlen.log: {log}')
        sys.exit(1)
    print('ok: the encoder driver beside the library, whatever the working folder')
finally:
    shutil.rmtree(home, ignore_errors=True)
    shutil.rmtree(elsewhere, ignore_errors=True)
