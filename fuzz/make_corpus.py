#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora into fuzz/corpus/<target>/: files taken from the
generated assets (a data directory written by tools/assetgen) and small hand-made cases.

usage: fuzz/make_corpus.py DATA_DIR
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    d = os.path.join(HERE, 'corpus', target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)


def read(data_dir, name):
    with open(os.path.join(data_dir, name), 'rb') as f:
        return f.read()


# --- PCX: width, height (u16 LE), flags (bit 0 no pixels, bit 1 no palette), then the file.

def pcx_header(w, h):
    head = bytearray(128)
    head[0:4] = bytes([0x0A, 5, 1, 8])
    head[8:12] = struct.pack('<HH', w - 1, h - 1)
    head[65] = 1
    head[66:68] = struct.pack('<H', w)
    return bytes(head)


def grey():
    return bytes(v for i in range(256) for v in (i, i, i))


def pcx_input(w, h, body, flags=0, palette=True):
    tail = (b'\x0c' + grey()) if palette else b''
    return struct.pack('<HHB', w, h, flags) + pcx_header(w, h) + body + tail


def pcx_seeds(data_dir):
    assets = [('credits.pcx', 320, 34), ('citybg.pcx', 272, 160), ('cityfa.pcx', 213, 142),
              ('toti2.pcx', 320, 166), ('upscroll.pcx', 160, 720), ('a/a00.pcx', 320, 200)]
    for name, w, h in assets:
        put('fuzz_pcx', os.path.basename(name), struct.pack('<HHB', w, h, 0) + read(data_dir, name))
    put('fuzz_pcx', 'literal_3x2', pcx_input(3, 2, bytes([1, 2, 3, 4, 5, 6])))
    put('fuzz_pcx', 'zero_run', pcx_input(3, 2, bytes([0xC0, 9, 0xC6, 7])))
    put('fuzz_pcx', 'run_crosses_end', pcx_input(3, 2, bytes([0xC4, 1, 0xC4, 2])))
    put('fuzz_pcx', 'no_palette', pcx_input(3, 2, bytes([0xC6, 1]), palette=False))
    put('fuzz_pcx', 'null_buffers', pcx_input(3, 2, bytes([0xC6, 1]), flags=3))
    put('fuzz_pcx', 'header_only', struct.pack('<HHB', 3, 2, 0) + pcx_header(3, 2))
    put('fuzz_pcx', 'empty_file', struct.pack('<HHB', 3, 2, 0))
    put('fuzz_pcx', 'wrapping_size', pcx_input(256, 257, bytes([0xFF, 3] * 5)))
    big = pcx_input(320, 200, bytes([0xFF, 3] * 1016))
    put('fuzz_pcx', 'file_of_64_kb', big + bytes(65535 + 5 - len(big)))


# --- music.dat

def dro1(data, one_byte_type=False):
    head = b'DBRAWOPL' + bytes([0, 0, 1, 0]) + struct.pack('<II', 1000, len(data))
    head += bytes([1]) if one_byte_type else bytes([1, 0, 0, 0])
    return head + bytes(data)


def dro2(short, long_, codemap, data, fmt=0, comp=0):
    head = b'DBRAWOPL' + bytes([2, 0, 0, 0]) + struct.pack('<II', len(data) // 2, 1000)
    head += bytes([0, fmt, comp, short, long_, len(codemap)]) + bytes(codemap)
    return head + bytes(data)


def music_seeds(data_dir):
    for fmt in ('imf0', 'imf1', 'dro1', 'dro2'):
        put('fuzz_music', fmt + '_head', read(data_dir, 'music_%s.dat' % fmt)[:1024])
    put('fuzz_music', 'imf0_small', bytes([0, 0, 0, 0, 0x20, 1, 5, 0, 0x40, 2, 0, 0]))
    put('fuzz_music', 'imf1_odd', bytes([8, 0, 0x20, 1, 1, 0, 0x21, 2, 0, 1, 0x22]))
    put('fuzz_music', 'dro1_banks', dro1([0x20, 1, 0x00, 3, 0x03, 0x20, 2, 0x02, 0x04, 0x01, 0xFF, 0xFF]))
    put('fuzz_music', 'dro1_one_byte_type', dro1([0x20, 1, 0x00, 9], one_byte_type=True))
    put('fuzz_music', 'dro2_bank_codes', dro2(0x70, 0x71, [0x20, 0x40], [0, 1, 0x81, 2, 0x70, 3, 0x71, 0xFF]))
    put('fuzz_music', 'dro2_full_table', dro2(0xFE, 0xFE, list(range(255)), [0x7F, 1, 0xFF, 2, 0xFE, 3]))
    put('fuzz_music', 'dro2_flags', dro2(0x70, 0x71, [0x20], [0, 1], comp=1))
    put('fuzz_music', 'dro_bad_version', b'DBRAWOPL' + bytes([1, 0, 0, 0]) + bytes(20))
    put('fuzz_music', 'db_not_dro', b'DBxxxxxx' + bytes([0x20, 1, 0, 0]))
    put('fuzz_music', 'one_byte', b'\x00')


# --- OBJ models: the OBJ text, then NUL and the text of model.mtl.

def obj_seeds(data_dir):
    for name in ('tornimp', 'dode', 'arkku'):
        obj = read(data_dir, name + '.obj').replace(
            ('mtllib %s.mtl' % name).encode(), b'mtllib model.mtl')
        put('fuzz_obj_model', name, obj + b'\0' + read(data_dir, name + '.mtl'))
    tri = b'v 0 0 0\nv 1 0 0\nv 0 1 0\n'
    put('fuzz_obj_model', 'no_normals', tri + b'f 1 2 3\n')
    put('fuzz_obj_model', 'file_normals', tri + b'vn 0 0 2\nf 1//1 2//1 3//1\n')
    put('fuzz_obj_model', 'some_normals', tri + b'vn 0 0 1\nf 1//1 2 3//1\n')
    put('fuzz_obj_model', 'quad', tri + b'v 1 1 0\nf 1 2 4 3\n')
    put('fuzz_obj_model', 'collinear', b'v 0 0 0\nv 1 0 0\nv 2 0 0\nf 1 2 3\n')
    put('fuzz_obj_model', 'crlf', (tri + b'f 1 2 3\n').replace(b'\n', b'\r\n'))
    put('fuzz_obj_model', 'relative_index', tri + b'f -3 -2 -1\n')
    put('fuzz_obj_model', 'bad_index', tri + b'f 1 2 9\n')
    put('fuzz_obj_model', 'bad_normal', tri + b'vn 0 0 1\nf 1//1 2//2 3//1\n')
    put('fuzz_obj_model', 'textured', tri + b'vt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n')
    put('fuzz_obj_model', 'two_corners', tri + b'f 1 2\n')
    put('fuzz_obj_model', 'material', b'mtllib model.mtl\nusemtl red\n' + tri + b'f 1 2 3\n\0'
        b'newmtl red\nKd 1 0 0\nmap_Kd red.ppm\n')
    put('fuzz_obj_model', 'missing_mtl', b'mtllib gone.mtl\n' + tri + b'f 1 2 3\n')
    big = tri + b'f 1 2 3\n'
    put('fuzz_obj_model', 'file_of_64_kb', big + b'#' * (65534 - len(big)) + b'\n')


# --- PPM textures

def ppm(w, h, pixels, header=None):
    head = header if header is not None else b'P6\n%d %d\n255\n' % (w, h)
    return head + bytes(pixels)


def ppm_seeds():
    put('fuzz_ppm', 'rgb_2x2', ppm(2, 2, [255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255]))
    put('fuzz_ppm', 'comments', ppm(2, 2, [9] * 12, b'# a\nP6\n# b\n2 2\n# c\n255\n'))
    put('fuzz_ppm', 'short_data', ppm(2, 2, [1] * 11))
    put('fuzz_ppm', 'maxval_65535', ppm(1, 1, [0] * 6, b'P6\n1 1\n65535\n'))
    put('fuzz_ppm', 'maxval_15', ppm(1, 1, [0] * 3, b'P6\n1 1\n15\n'))
    put('fuzz_ppm', 'p3', b'P3\n1 1\n255\n0 0 0\n')
    put('fuzz_ppm', 'colours_129', ppm(129, 1, [c for i in range(129) for c in (i, 255 - i, i // 2)]))
    put('fuzz_ppm', 'colours_300', ppm(300, 1, [c for i in range(300) for c in (i & 255, i >> 8, 7)]))
    board = [c for y in range(16) for x in range(16)
             for c in ((255, 255, 255) if (x >> 2 ^ y >> 2) & 1 else (0, 0, 204))]
    put('fuzz_ppm', 'checker_16', ppm(16, 16, board))
    put('fuzz_ppm', 'too_large', ppm(200, 200, [0] * 3, b'P6\n200 200\n255\n'))
    put('fuzz_ppm', 'long_line', b'P6' + b' ' * 100 + b'\n1 1\n255\n' + bytes(3))


# --- host options, one a line

def option_seeds():
    seeds = {
        'virtual_keys': '--clock=virtual\n--keys=0:space,100:esc,20:f12,5:up\n--duration=3',
        'xms': '--xms-kb=64\n--xms-version=0x0200\n--xms-handles=2',
        'no_xms': '--no-xms\n--conv-kb=622\n--trace',
        'record': '--record=out\n--record-from=1.5\n--duration=1',
        'record_raw': '--record-raw=raw\n--keys=0:esc',
        'record_video': '--record=out.mp4\n--duration=2',
        'opl': '--opl=woody\n--opl-log=opl.log\n--seed=4294967295',
        'cpu': '--cpu-kbhit-ns=1\n--cpu-port-ns=0\n--cpu-vmem-ns=1000000000\n--cpu-xms-ns=25',
        'real_clock': '--clock=real\n--fullscreen',
        'data': '--data=.',
        'help': '--help',
        'unknown': '--bogus=1',
        'no_value': '--keys=',
        'flag_value': '--trace=1',
        'bad_number': '--conv-kb=623\n--xms-kb=-1',
        'not_option': 'demo\n5',
    }
    for name, text in seeds.items():
        put('fuzz_host_options', name, text.encode())


def key_script_seeds():
    # Selector byte 0: a key script; 1: one host option with its value.
    scripts = {
        'keys_named': '0:space,100:esc,20:F12,5:up,7:enter,8:tab,9:backspace,10:f1',
        'keys_chars': '0:a,1:A,2:|,3:\\,4:~,5:/,6:?,1000000000:z',
        'keys_bad_time': '1000000001:a',
        'keys_bad_key': '0:f13',
        'keys_empty_item': '0:a,,1:b',
    }
    for name, text in scripts.items():
        put('fuzz_key_script', name, b'\x00' + text.encode())
    options = {
        'opt_frame_hashes': '--frame-hashes=hashes.txt',
        'opt_record_lossless': '--record-lossless',
        'opt_duration': '--duration=0.001',
        'opt_record_from': '--record-from=12.5',
        'opt_seed': '--seed=4294967296',
        'opt_xms_version': '--xms-version=0XfFfF',
        'opt_cpu': '--cpu-kbhit-ns=0',
        'opt_keys': '--keys=0:esc',
        'opt_clock': '--clock=virtual',
        'opt_help': '--help',
    }
    for name, text in options.items():
        put('fuzz_key_script', name, b'\x01' + text.encode())


def web_params_seeds():
    queries = {
        'empty': '',
        'question': '?',
        'demo1_scene': '?demo=1&scene=5',
        'demo2_hashes': '?demo=2&clock=virtual&keys=0:space,60000:esc&duration=60&hashes=1',
        'keys_escaped': '?keys=0%3Aspace%2C100%3Aesc&clock=real',
        'duration': 'demo=1&duration=20.5&hashes=1',
        'repeated': '?demo=1&demo=2',
        'unknown': '?volume=3',
        'bad_escape': '?keys=%G1',
        'trailing_amp': '?demo=2&',
        'scene_demo2': '?demo=2&scene=3',
        'hashes_real': '?hashes=1&clock=real',
    }
    for name, text in queries.items():
        put('fuzz_web_params', name, text.encode())


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip())
    data_dir = sys.argv[1]
    pcx_seeds(data_dir)
    music_seeds(data_dir)
    obj_seeds(data_dir)
    ppm_seeds()
    option_seeds()
    key_script_seeds()
    web_params_seeds()


if __name__ == '__main__':
    main()
