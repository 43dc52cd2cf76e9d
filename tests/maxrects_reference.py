"""Plain MaxRects packer written from the algorithm's description, for checking placements."""
import math

INT64_MAX = 2**63 - 1
HEURISTICS = ("bssf", "blsf", "baf", "bl", "cp")


def _contained(a, b):
    return a[0] >= b[0] and a[1] >= b[1] and a[0] + a[2] <= b[0] + b[2] and a[1] + a[3] <= b[1] + b[3]


def _common(a1, a2, b1, b2):
    return 0 if a2 < b1 or b2 < a1 else min(a2, b2) - max(a1, b1)


class Bin:
    def __init__(self, width, height, rotation, method):
        self.w, self.h, self.rotation, self.method = width, height, rotation, method
        self.used, self.free, self.new, self.mark = [], [(0, 0, width, height)], [], 0

    def contact(self, x, y, w, h):
        score = h if x == 0 or x + w == self.w else 0
        if y == 0 or y + h == self.h:
            score += w
        for ux, uy, uw, uh in self.used:
            if ux == x + w or ux + uw == x:
                score += _common(uy, uy + uh, y, y + h)
            if uy == y + h or uy + uh == y:
                score += _common(ux, ux + uw, x, x + w)
        return score

    def find(self, w, h):
        best, best_score = (0, 0, 0, 0), (INT64_MAX, INT64_MAX)
        best_contact = -1
        for fx, fy, fw, fh in self.free:
            for ow, oh in ((w, h), (h, w)) if self.rotation else ((w, h),):
                if fw < ow or fh < oh:
                    continue
                dx, dy = fw - ow, fh - oh
                if self.method == "cp":
                    c = self.contact(fx, fy, ow, oh)
                    if c > best_contact:
                        best_contact, best = c, (fx, fy, ow, oh)
                        best_score = (-c, INT64_MAX)
                    continue
                score = {
                    "bssf": (min(dx, dy), max(dx, dy)),
                    "blsf": (max(dx, dy), min(dx, dy)),
                    "baf": (min(fw * fh - ow * oh, INT64_MAX), min(dx, dy)),
                    "bl": (fy + oh, fx),
                }[self.method]
                if score < best_score:
                    best_score, best = score, (fx, fy, ow, oh)
        return best, best_score

    def place(self, node):
        i = 0
        while i < len(self.free):
            if self.split(self.free[i], node):
                self.free[i] = self.free[-1]
                self.free.pop()
            else:
                i += 1
        for f in self.free:
            j = 0
            while j < len(self.new):
                if _contained(self.new[j], f):
                    self.new[j] = self.new[-1]
                    self.new.pop()
                else:
                    j += 1
        self.free.extend(self.new)
        self.new = []
        self.used.append(node)

    def split(self, f, u):
        fx, fy, fw, fh = f
        ux, uy, uw, uh = u
        if ux >= fx + fw or fx >= ux + uw or uy >= fy + fh or fy >= uy + uh:
            return False
        self.mark = len(self.new)
        if fy < uy:
            self.insert((fx, fy, fw, uy - fy))
        if uy + uh < fy + fh:
            self.insert((fx, uy + uh, fw, fy + fh - (uy + uh)))
        if uy < fy + fh and fy < uy + uh:
            if fx < ux < fx + fw:
                self.insert((fx, fy, ux - fx, fh))
            if ux + uw < fx + fw:
                self.insert((ux + uw, fy, fx + fw - (ux + uw), fh))
        return True

    def insert(self, r):
        i = 0
        while i < self.mark:
            if _contained(r, self.new[i]):
                return
            if _contained(self.new[i], r):
                self.mark -= 1
                self.new[i] = self.new[self.mark]
                self.new[self.mark] = self.new[-1]
                self.new.pop()
            else:
                i += 1
        self.new.append(r)


def pack(sizes, method, max_size, aspect, growth, online, rotation):
    """sizes and max_size in integer units; returns [(index, x, y, rotated)]."""
    max_w = max_size[0] if max_size[0] > 0 else INT64_MAX
    max_h = max_size[1] if max_size[1] > 0 else INT64_MAX
    aspect = aspect if aspect > 0 else max_w / max_h
    area = float(sum(w * h for w, h in sizes))
    growth = growth if growth > 1 else 1.1
    W, H = math.sqrt(aspect * area), math.sqrt(area / aspect)
    if W < 1:
        W, H = 1, (H / W if W else math.nan)
    elif H < 1:
        W, H = W / H, 1
    while True:
        bw = min(max_w, int(W + 0.5) if W == W else 0)
        bh = min(max_h, int(H + 0.5) if H == H else 0)
        b = Bin(bw, bh, rotation, method)
        result = []
        if online:
            for i, (w, h) in enumerate(sizes):
                node, _ = b.find(w, h)
                if node[3]:
                    b.place(node)
                    result.append((i, node[0], node[1], not (node[2] == w and node[3] == h)))
        else:
            work, placed = list(sizes), []
            while work:
                best = None
                for k, (w, h) in enumerate(work):
                    node, score = b.find(w, h)
                    if node[3] and (best is None or score < best[0]):
                        best = (score, k, node)
                if best is None:
                    break
                b.place(best[2])
                placed.append(best[2])
                work[best[1]] = work[-1]
                work.pop()
            free = list(sizes)
            for node in placed:
                for k, s in enumerate(free):
                    if s is None:
                        continue
                    if s == (node[2], node[3]):
                        result.append((k, node[0], node[1], False))
                    elif rotation and s == (node[3], node[2]):
                        result.append((k, node[0], node[1], True))
                    else:
                        continue
                    free[k] = None
                    break
        if len(result) >= len(sizes):
            return result
        W, H = W * growth, H * growth
        if W > max_w and H > max_h:
            return result
