// Placeholders of held remote pictures and the scripts that judge and reveal them in the page.

#include "Rendering/HeldPictures.h"

#include <algorithm>
#include <charconv>

namespace zarodido::HeldPictures {
namespace {

// Builds the part of a placeholder that follows the picture's id. It opens with %27, an encoded
// apostrophe that ends the id, and the code depends on that: the sight script looks for the id
// plus %27 in styles, so id 1 is not found inside a placeholder for id 12, and heldID demands the
// same mark. Changing these first characters means changing both of those too.
std::string suffix(int64_t width, int64_t height) {
  // The quotes, spaces and closing bracket are percent-encoded, so the text can stand unescaped
  // inside a quoted src attribute, inside url("...") in a style and inside the single-quoted
  // SUFFIX constant of the scripts. For 800 by 600 the end decodes to width='800' height='600'/>.
  // A raw apostrophe here would end the script's string literal early.
  return "%27%20xmlns=%27http://www.w3.org/2000/svg%27%20width=%27" + std::to_string(width) +
         "%27%20height=%27" + std::to_string(height) + "%27/%3E";
}

// Tells whether a size can be written into a placeholder as it stands. A missing size, zero, a
// negative one and one above maxDeclared all count as not declared; 1 and maxDeclared themselves
// are accepted.
bool declared(std::optional<int64_t> size) {
  // The optional is tested first, so an empty one is not dereferenced.
  return size && *size >= 1 && *size <= maxDeclared;
}

// Replaces each occurrence of from in place, left to right, and leaves the text alone when there
// is none. from must not be empty: an empty string is found at every position, and the loop would
// not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains from is not
  // expanded again. Replacing "a" by "aa" in "aba" gives "aaba" after the first step, goes on from
  // index 2 and ends with "aabaa"; resuming at the same index would loop forever.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Writes a threshold as a short JavaScript number literal. std::to_string gives fixed notation
// with six decimals, so no exponent appears, and anything finer than a millionth is rounded away:
// 0.5 comes as "0.500000" and leaves as "0.5".
std::string number(double value) {
  std::string text = std::to_string(value);
  // The decimal point stops this loop, which is why zeros of the whole part survive: "100.000000"
  // shrinks to "100." and not to "1". The point must therefore be removed after the zeros, not
  // before them.
  while (text.ends_with('0')) {
    text.pop_back();
  }
  // A whole number has lost all its decimals by now and ends in a bare point, so "16." becomes
  // "16" and "0." becomes "0".
  if (text.ends_with('.')) {
    text.pop_back();
  }
  return text;
}

// The judging script. Its constants (@...@) are filled in from this file's header, so that the
// placeholders it looks for and the sizes it counts as seen are the ones written here.
constexpr std::string_view sightSource = R"JS((function () {
  var PREFIX = '@PREFIX@', SUFFIX = '@SUFFIX@', REMOTE = 'zarodido-remote://img/';
  var EXTENT = @EXTENT@, AREA = @AREA@, OPACITY = @OPACITY@, BOX = @BOX@, GRID = 8;
  var d = document, root = d.documentElement;
  if (!root) return [[], [], [], []];
  var viewW = root.clientWidth, viewH = window.innerHeight;
  var styles = new Map(), chains = new Map(), clear = new Map(), clips = new Map();
  function css(e) { var s = styles.get(e); if (!s) { s = getComputedStyle(e); styles.set(e, s); } return s; }
  function num(v) { var n = parseFloat(v); return isFinite(n) ? n : 0; }
  function none(v) { return v === undefined || v === null || v === '' || v === 'none'; }

  // What an element and everything around it do to what it draws: the opacity left; whether
  // something applies that this script cannot follow; whether a transform or zoom moves it.
  function chain(e) {
    if (!e || e.nodeType !== 1) return {opacity: 1, blocked: false, moved: false, backface: false};
    var known = chains.get(e);
    if (known) return known;
    var up = chain(e.parentElement), s = css(e);
    var c = {opacity: up.opacity * num(s.opacity), blocked: up.blocked, moved: up.moved,
             backface: up.backface || s.backfaceVisibility === 'hidden'};
    if (!none(s.filter)) {
      if (s.filter.indexOf('url(') >= 0) c.blocked = true;
      s.filter.replace(/opacity\(([^)]*)\)/g, function (all, v) {
        var a = parseFloat(v);
        if (!isFinite(a)) c.blocked = true;
        else c.opacity *= v.indexOf('%') >= 0 ? a / 100 : a;
        return all;
      });
    }
    if (!none(s.webkitMaskImage) || !none(s.maskImage) || !none(s.webkitMaskBoxImageSource) ||
        (s.mixBlendMode && s.mixBlendMode !== 'normal')) c.blocked = true;
    if (!none(s.transform) || !none(s.translate) || !none(s.rotate) || !none(s.scale) ||
        !none(s.offsetPath) || (s.zoom && s.zoom !== '1' && s.zoom !== 'normal')) c.moved = true;
    if (c.backface && c.moved) c.blocked = true;
    chains.set(e, c);
    return c;
  }

  // The part of a rectangle of the viewport that no ancestor of e clips away (each in the axes
  // it clips), nor the viewport itself.
  // With `downward`, the viewport's top and foot cut nothing (the view grows with its page).
  function visiblePart(e, r, downward) {
    var l = Math.max(r.left, 0), t = downward ? r.top : Math.max(r.top, 0);
    var rr = Math.min(r.right, viewW), b = downward ? r.bottom : Math.min(r.bottom, viewH);
    for (var a = e.parentElement; a && l < rr && t < b; a = a.parentElement) {
      var k = clips.get(a);
      if (!k) {
        var s = css(a);
        k = [s.overflowX !== 'visible', s.overflowY !== 'visible'];
        if (/paint|content|strict/.test(s.contain || '')) k = [true, true];
        clips.set(a, k);
      }
      var x = k[0], y = k[1];
      if (!x && !y) continue;
      var ar = a.getBoundingClientRect();
      if (x) { l = Math.max(l, ar.left); rr = Math.min(rr, ar.right); }
      if (y) { t = Math.max(t, ar.top); b = Math.min(b, ar.bottom); }
    }
    return {l: l, t: t, r: rr, b: b};
  }

  // Whether hit(x, y) holds on enough of the part p to be seen: at the nine centres of a 3 x 3
  // grid (all of it), or at the centres of an 8 x 8 grid over a part that covers enough.
  function sight(p, hit) {
    var w = p.r - p.l, h = p.b - p.t, i, j;
    if (!(w >= EXTENT && h >= EXTENT && w * h >= AREA)) return false;
    var all = true;
    for (i = 0; i < 3 && all; ++i)
      for (j = 0; j < 3 && all; ++j) all = hit(p.l + (i + 0.5) * w / 3, p.t + (j + 0.5) * h / 3);
    if (all) return true;
    var hits = 0, x0 = GRID, x1 = -1, y0 = GRID, y1 = -1;
    for (i = 0; i < GRID; ++i)
      for (j = 0; j < GRID; ++j)
        if (hit(p.l + (i + 0.5) * w / GRID, p.t + (j + 0.5) * h / GRID)) {
          ++hits;
          x0 = Math.min(x0, i); x1 = Math.max(x1, i); y0 = Math.min(y0, j); y1 = Math.max(y1, j);
        }
    var cw = w / GRID, ch = h / GRID;
    return hits > 0 && hits * cw * ch >= AREA && (x1 - x0 + 1) * cw >= EXTENT &&
           (y1 - y0 + 1) * ch >= EXTENT;
  }

  function alpha(c) {
    var m = /^rgba?\(([^)]*)\)$/.exec(c || '');
    if (!m) return c === 'transparent' ? 0 : 1;
    var p = m[1].split(/[\s,\/]+/).filter(Boolean);
    return p.length >= 4 ? parseFloat(p[3]) : 1;
  }
  // An element that draws nothing of its own over what lies behind it (its text aside).
  function clearOf(e) {
    var k = clear.get(e);
    if (k !== undefined) return k;
    var s = css(e);
    k = e.tagName !== 'IMG' && none(s.backgroundImage) && alpha(s.backgroundColor) === 0;
    clear.set(e, k);
    return k;
  }
  // The element itself is on top at the point.
  function on(e) { return function (x, y) { return d.elementFromPoint(x, y) === e; }; }
  // The element, or its content where that draws nothing over it, is on top at the point.
  function over(e) {
    return function (x, y) {
      var t = d.elementFromPoint(x, y);
      if (!t || (t !== e && !e.contains(t))) return false;
      for (; t !== e; t = t.parentElement) if (!clearOf(t)) return false;
      return true;
    };
  }

  function inset(r, s, padding) {
    return {left: r.left + num(s.borderLeftWidth) + (padding ? num(s.paddingLeft) : 0),
            top: r.top + num(s.borderTopWidth) + (padding ? num(s.paddingTop) : 0),
            right: r.right - num(s.borderRightWidth) - (padding ? num(s.paddingRight) : 0),
            bottom: r.bottom - num(s.borderBottomWidth) - (padding ? num(s.paddingBottom) : 0)};
  }

  function imageSeen(e) {
    var s = css(e), c = chain(e);
    if (c.blocked || c.opacity < OPACITY || s.visibility !== 'visible') return false;
    // An outline drawn inward lies over the picture, where hit testing does not see it.
    if (!none(s.outlineStyle) && num(s.outlineWidth) > 0 && num(s.outlineOffset) < 0) return false;
    var r = e.getBoundingClientRect();
    // The picture is drawn in the content box; a moved box is judged by where it lies whole.
    if (!c.moved) r = inset(r, s, true);
    return sight(visiblePart(e, r), on(e));
  }

  // The comma-separated layers of a computed list, and the value for layer k (lists repeat).
  function layersOf(v) {
    var out = [], depth = 0, q = '', from = 0;
    for (var i = 0; i < v.length; ++i) {
      var ch = v[i];
      if (q) { if (ch === q) q = ''; else if (ch === '\\') ++i; continue; }
      if (ch === '"' || ch === "'") q = ch;
      else if (ch === '(') ++depth;
      else if (ch === ')') --depth;
      else if (ch === ',' && depth === 0) { out.push(v.slice(from, i).trim()); from = i + 1; }
    }
    out.push(v.slice(from).trim());
    return out;
  }
  function at(list, k) { var l = layersOf(list || ''); return l[k % l.length]; }

  // A computed length or percentage of ref: "12px", "50%", "calc(100% - 12px)", a keyword.
  var N = '(-?(?:\\d+\\.?\\d*|\\.\\d+)(?:e[+-]?\\d+)?)';
  var PX = new RegExp('^' + N + 'px$'), PC = new RegExp('^' + N + '%$');
  var PCPX = new RegExp('^calc\\(' + N + '% ([+-]) ' + N + 'px\\)$');
  var PXPC = new RegExp('^calc\\(' + N + 'px ([+-]) ' + N + '%\\)$');
  function lengthOf(v, ref) {
    v = (v || '').trim();
    var m;
    if (v === 'left' || v === 'top') return 0;
    if (v === 'center') return ref / 2;
    if (v === 'right' || v === 'bottom') return ref;
    if ((m = PX.exec(v))) return +m[1];
    if ((m = PC.exec(v))) return ref * m[1] / 100;
    if ((m = PCPX.exec(v))) return ref * m[1] / 100 + (m[2] === '-' ? -m[3] : +m[3]);
    if ((m = PXPC.exec(v))) return +m[1] + (m[2] === '-' ? -1 : 1) * ref * m[3] / 100;
    return NaN;
  }
  // The tile of a held background: the placeholder is a square of the default box.
  function tileOf(v, area) {
    v = (v || 'auto').trim();
    if (v === 'cover' || v === 'contain') {
      var side = v === 'cover' ? Math.max(area.w, area.h) : Math.min(area.w, area.h);
      return {w: side, h: side};
    }
    var p = v.split(/\s+/), a = p[0], b = p.length > 1 ? p[1] : 'auto';
    var w = a === 'auto' ? null : lengthOf(a, area.w), h = b === 'auto' ? null : lengthOf(b, area.h);
    if (w === null && h === null) return {w: BOX, h: BOX};
    if (w === null) w = h;
    if (h === null) h = w;
    return {w: w, h: h};
  }
  function boxOf(r, s, kind) {
    var q = kind === 'border-box' ? r : inset(r, s, kind === 'content-box');
    return {l: q.left, t: q.top, r: q.right, b: q.bottom};
  }

  // Background layer k of e: its painted area (background-clip) cut to where its tile lies
  // (background-origin, -size, -position, -repeat).
  function backgroundSeen(e, s, k) {
    if (at(s.backgroundAttachment, k) === 'fixed') return false;
    var kind = at(s.backgroundClip || s.webkitBackgroundClip, k);
    var origin = at(s.backgroundOrigin, k);
    var boxes = ['border-box', 'padding-box', 'content-box'];
    if (boxes.indexOf(kind) < 0 || boxes.indexOf(origin) < 0) return false;
    var rects = e.getClientRects();
    if (rects.length !== 1) return false;
    var clip = boxOf(rects[0], s, kind), from = boxOf(rects[0], s, origin);
    var area = {w: from.r - from.l, h: from.b - from.t};
    var tile = tileOf(at(s.backgroundSize, k), area);
    var repeat = (at(s.backgroundRepeat, k) || 'repeat').split(/\s+/);
    var rx = repeat[0], ry = repeat.length > 1 ? repeat[1] : repeat[0];
    if (repeat.length === 1 && rx === 'repeat-x') { rx = 'repeat'; ry = 'no-repeat'; }
    if (repeat.length === 1 && rx === 'repeat-y') { rx = 'no-repeat'; ry = 'repeat'; }
    var x = lengthOf(at(s.backgroundPositionX, k), area.w - tile.w);
    var y = lengthOf(at(s.backgroundPositionY, k), area.h - tile.h);
    if (!(tile.w > 0 && tile.h > 0) || !isFinite(x) || !isFinite(y)) return false;
    var p = {left: clip.l, top: clip.t, right: clip.r, bottom: clip.b};
    if (rx === 'no-repeat') { p.left = Math.max(p.left, from.l + x); p.right = Math.min(p.right, from.l + x + tile.w); }
    if (ry === 'no-repeat') { p.top = Math.max(p.top, from.t + y); p.bottom = Math.min(p.bottom, from.t + y + tile.h); }
    return sight(visiblePart(e, p), over(e));
  }

  // A border image drawn in e's border widths (its image widths as multiples of them, no
  // outset), or over the whole box with fill.
  function borderImageSeen(e, s) {
    var widths = (s.borderImageWidth || '1').trim().split(/\s+/);
    if (!widths.every(function (w) { return /^\d*\.?\d+$/.test(w); })) return false;
    if (!/^0(px)?( 0(px)?)*$/.test((s.borderImageOutset || '0').trim())) return false;
    var rects = e.getClientRects();
    if (rects.length !== 1) return false;
    var r = rects[0];
    var m = widths.map(parseFloat);
    while (m.length < 4) m.push(m[m.length > 1 ? m.length - 2 : 0]);
    var t = num(s.borderTopWidth) * m[0], rt = num(s.borderRightWidth) * m[1];
    var b = num(s.borderBottomWidth) * m[2], l = num(s.borderLeftWidth) * m[3];
    var parts = /fill/.test(s.borderImageSlice || '') ? [r] : [
      {left: r.left, top: r.top, right: r.right, bottom: r.top + t},
      {left: r.left, top: r.bottom - b, right: r.right, bottom: r.bottom},
      {left: r.left, top: r.top, right: r.left + l, bottom: r.bottom},
      {left: r.right - rt, top: r.top, right: r.right, bottom: r.bottom}];
    return parts.some(function (p) { return sight(visiblePart(e, p), over(e)); });
  }

  function styleSeen(e, id) {
    var s = css(e), c = chain(e), token = PREFIX + id + '%27';
    if (c.blocked || c.opacity < OPACITY || s.visibility !== 'visible' || c.moved) return false;
    var layers = layersOf(s.backgroundImage || 'none');
    for (var k = 0; k < layers.length; ++k)
      if (layers[k].indexOf(token) >= 0) return backgroundSeen(e, s, k);
    if ((s.borderImageSource || '').indexOf(token) >= 0) return borderImageSeen(e, s);
    return false;
  }

  // Downloads that can still move what is judged: pictures revealed before whose image has not
  // come yet (loaded or failed). Only a picture element's download can: a background or border
  // image never changes a box.
  var found = [], shown = [], pending = [], i, at0;
  var images = d.images;
  for (i = 0; i < images.length; ++i) {
    var src = images[i].getAttribute('src') || '';
    if (src.lastIndexOf(PREFIX, 0) === 0) found.push([images[i], parseInt(src.slice(PREFIX.length), 10), true]);
    else if (src.lastIndexOf(REMOTE, 0) === 0) {
      shown.push(parseInt(src.slice(REMOTE.length), 10));
      if (!images[i].complete) pending.push(images[i]);
    }
  }
  var styled = d.querySelectorAll('[style*="mc-held-"],[style*="zarodido-remote:"]');
  for (i = 0; i < styled.length; ++i) {
    var text = styled[i].getAttribute('style') || '';
    for (at0 = text.indexOf(PREFIX); at0 >= 0; at0 = text.indexOf(PREFIX, at0 + 1))
      found.push([styled[i], parseInt(text.slice(at0 + PREFIX.length), 10), false]);
    for (at0 = text.indexOf(REMOTE); at0 >= 0; at0 = text.indexOf(REMOTE, at0 + 1))
      shown.push(parseInt(text.slice(at0 + REMOTE.length), 10));
  }

  // A picture seen now may yet be pushed out of sight, squeezed or covered once a download comes
  // at a size of its own: one of the pending ones, or one of the pictures revealed with it. Those
  // sizes are not known until they come, so each seen picture is judged again with the others
  // laid out at sizes they could come at: next to nothing, and far wider and taller than any box
  // (the natural size of an image, given by size containment, without the ratio that a box which
  // follows its image's would take from it). A picture that either hides waits: it stays held
  // until those downloads have come, and is judged again then. Each seen picture keeps its own
  // size in half of a few layouts, a different half for each, and is probed in the others: for
  // any two of them, some layout has the first at its size and the second probed, and there are
  // few layouts whatever their number (8 for 40). A picture whose box and clipped part lie as
  // they lay, relative to each other, with no other picture over it, is seen as it was; any other
  // is judged again in full. The view grows with its page, so what is pushed below the viewport's
  // foot is judged where it then lies (the page scrolled to it, with no scroll bar to narrow it).
  // When nothing is pending and every picture element seen waits, the first of them goes alone:
  // with the rest held, nothing else moves.
  var probes = [[1, 1], [10000, 20000]];
  function choose(n, k) {
    var c = 1;
    for (var i = 0; i < k; ++i) c = c * (n - i) / (i + 1);
    return c;
  }
  function bits(m) { var c = 0; for (; m; m &= m - 1) ++c; return c; }
  var probe = d.createElement('style');
  var restyled = [], scrolled = [], scroller = d.scrollingElement || root;
  function restyle(e) {
    var k = restyled.findIndex(function (x) { return x[0] === e; });
    if (k < 0) return;
    if (restyled[k][1] === null) e.removeAttribute('style');
    else e.setAttribute('style', restyled[k][1]);
  }
  function keepStyle(e) {
    if (!restyled.some(function (x) { return x[0] === e; }))
      restyled.push([e, e.getAttribute('style')]);
  }

  // While measuring, every box takes part in hit testing: one that ignores the pointer still
  // covers what lies under it. The id in the selector outranks any rule of the message's sheet;
  // an element's own important declaration is set aside and put back as it was.
  probe.textContent = '*:not(#mc-sight){pointer-events:auto!important}';
  (d.head || root).appendChild(probe);
  var pointed = d.querySelectorAll('[style*="pointer-events"]');
  for (i = 0; i < pointed.length; ++i)
    if (css(pointed[i]).pointerEvents === 'none') {
      keepStyle(pointed[i]);
      pointed[i].style.setProperty('pointer-events', 'auto', 'important');
    }
  var seen = new Set(), unseen = new Set(), folded = new Set(), waiting = new Set();
  var downloads = pending.length;
  try {
    var judged = [];
    for (i = 0; i < found.length; ++i) {
      var e = found[i][0], id = found[i][1];
      if (!(id >= 0) || seen.has(id)) continue;
      if (e.closest('details:not([open])')) { folded.add(id); continue; }
      if (found[i][2] ? imageSeen(e) : styleSeen(e, id)) { seen.add(id); judged.push(found[i]); }
      else unseen.add(id);
    }
    // The pictures whose downloads can move what is seen: the pending ones and every picture
    // element of a picture seen now.
    var moving = pending.slice();
    for (i = 0; i < found.length; ++i)
      if (found[i][2] && seen.has(found[i][1])) moving.push(found[i][0]);
    if (judged.length > 0 && moving.length > 0) {
      var ratio = moving.map(function (m) { return /auto/.test(css(m).aspectRatio || 'auto'); });
      var framed = function (e) {
        var r = e.getBoundingClientRect(), v = visiblePart(e, r, true);
        return [r.width, r.height, v.l - r.left, v.t - r.top, v.r - v.l, v.b - v.t, v];
      };
      var before = judged.map(function (c) { return framed(c[0]); });
      moving.forEach(keepStyle);
      // Between the layouts each picture goes back to its style while measuring.
      var measuring = moving.map(function (m) { return m.getAttribute('style'); });
      var state = moving.map(function () { return -1; });
      var setSize = function (k, p) {
        if (state[k] === p) return;
        state[k] = p;
        var text = measuring[k], q = probes[p];
        if (p >= 0)
          text = (text || '') + ';contain:size!important;contain-intrinsic-size:' + q[0] + 'px ' +
                 q[1] + 'px!important' + (ratio[k] ? ';aspect-ratio:auto!important' : '');
        if (text === null) moving[k].removeAttribute('style');
        else moving[k].setAttribute('style', text);
      };
      // The layouts where each seen picture keeps its size: a set of half of them, no two alike.
      var layouts = 1;
      while (choose(layouts, Math.max(1, layouts >> 1)) < judged.length) ++layouts;
      var keeps = [];
      for (var mask = 0; keeps.length < judged.length; ++mask)
        if (bits(mask) === Math.max(1, layouts >> 1)) keeps.push(mask);
      var numberOf = new Map();
      judged.forEach(function (c, j) { if (c[2]) numberOf.set(c[0], j); });
      // What the layouts may scroll (a box whose content shrinks scrolls back, one whose content
      // moves keeps its anchor in sight) is put back as it stood.
      Array.prototype.forEach.call(d.querySelectorAll('*'), function (x) {
        if (x.scrollTop || x.scrollLeft) scrolled.push([x, x.scrollLeft, x.scrollTop]);
      });
      scrolled.push([scroller, scroller.scrollLeft, scroller.scrollTop]);
      probe.textContent += 'html{overflow:hidden!important}';
      for (var p = 0; p < probes.length; ++p)
        for (var layout = 0; layout < layouts; ++layout) {
          var k, j, others = null;
          for (k = 0; k < moving.length; ++k) {
            var number = numberOf.has(moving[k]) ? numberOf.get(moving[k]) : -1;
            setSize(k, number >= 0 && (keeps[number] >> layout) & 1 ? -1 : p);
          }
          for (j = 0; j < judged.length; ++j) {
            var c = judged[j];
            if (!((keeps[j] >> layout) & 1) || waiting.has(c[1])) continue;
            var now = framed(c[0]), was = before[j], same = c[2];
            for (k = 0; k < 6 && same; ++k) same = Math.abs(now[k] - was[k]) < 0.5;
            if (same) {
              if (!others)
                others = Array.prototype.map.call(images, function (m) {
                  return [m, m.getBoundingClientRect()];
                });
              var v = now[6];
              same = !others.some(function (o) {
                var q = o[1];
                return o[0] !== c[0] && q.width > 0 && q.height > 0 && q.left < v.r &&
                       q.right > v.l && q.top < v.b && q.bottom > v.t;
              });
            }
            if (same) continue;
            var r = c[0].getBoundingClientRect();
            if (r.top < 0 || r.bottom > viewH) {
              scroller.scrollTop = Math.max(0, scroller.scrollTop + r.top);
              others = null;
            }
            if (!(c[2] ? imageSeen(c[0]) : styleSeen(c[0], c[1]))) waiting.add(c[1]);
          }
        }
      for (k = 0; k < moving.length; ++k) setSize(k, -1);
      if (pending.length === 0) {
        var first = judged.filter(function (c) { return c[2]; });
        if (first.length > 0 && first.every(function (c) { return waiting.has(c[1]); }))
          waiting.delete(first[0][1]);
      }
    }
    for (i = 0; i < found.length; ++i)
      if (found[i][2] && seen.has(found[i][1]) && !waiting.has(found[i][1])) ++downloads;
  } finally {
    probe.remove();
    for (i = 0; i < restyled.length; ++i) restyle(restyled[i][0]);
    for (i = 0; i < scrolled.length; ++i) {
      scrolled[i][0].scrollLeft = scrolled[i][1];
      scrolled[i][0].scrollTop = scrolled[i][2];
    }
  }
  seen.forEach(function (id) { unseen.delete(id); folded.delete(id); });
  unseen.forEach(function (id) { folded.delete(id); });
  return [Array.from(seen), Array.from(unseen), Array.from(folded),
          shown.filter(function (id) { return id >= 0; }), Array.from(waiting), downloads];
})())JS";

// Swaps placeholders for the addresses in refs, an object from id to address, and returns how many
// changes it made; an element changed in both its src and its style counts twice. An image is
// matched by prefix and id alone, so its placeholder may have any size. A style is matched by the
// exact url("...") text with the default-size suffix, so a placeholder of another size there stays
// held. Ids without an entry in refs are left as they are, and a style naming several pictures
// gets all its replacements in one setAttribute.
constexpr std::string_view revealSource = R"JS((function (refs) {
  var PREFIX = '@PREFIX@', SUFFIX = '@SUFFIX@', changed = 0, i;
  var images = document.images;
  for (i = 0; i < images.length; ++i) {
    var src = images[i].getAttribute('src') || '';
    if (src.lastIndexOf(PREFIX, 0) !== 0) continue;
    var id = String(parseInt(src.slice(PREFIX.length), 10));
    if (Object.prototype.hasOwnProperty.call(refs, id)) { images[i].setAttribute('src', refs[id]); ++changed; }
  }
  var styled = document.querySelectorAll('[style*="mc-held-"]');
  for (i = 0; i < styled.length; ++i) {
    var text = styled[i].getAttribute('style') || '', next = text;
    for (var k in refs)
      if (Object.prototype.hasOwnProperty.call(refs, k))
        next = next.split('url("' + PREFIX + k + SUFFIX + '")').join('url("' + refs[k] + '")');
    if (next !== text) { styled[i].setAttribute('style', next); ++changed; }
  }
  return changed;
})({@REFS@}))JS";

// Makes a runnable script from a template by putting the C++ constants in place of the @...@
// markers. It works on a copy, so the templates stay reusable. A marker that a template lacks is
// simply not found, which lets one function serve both scripts; @REFS@ is not handled here and
// remains for revealScript to fill.
std::string filled(std::string_view source) {
  std::string script(source);
  // The scripts put this between apostrophes, so the prefix must hold no raw apostrophe, backslash
  // or line break. Taking it from the same constant that placeholder and heldID use keeps page and
  // C++ in agreement on what a held picture looks like.
  replaceAll(script, "@PREFIX@", prefix);
  // Only the default box is filled in, so the reveal script's search in styles fits exactly the
  // placeholders that were written without a declared size.
  replaceAll(script, "@SUFFIX@", suffix(defaultBox, defaultBox));
  // The least width and height, in CSS pixels, of the part that must be visible. It is checked on
  // the clipped rectangle first and, when some of the nine probes miss, again on the span of grid
  // columns and rows that were hit.
  replaceAll(script, "@EXTENT@", number(seenExtent));
  // The least visible area in square CSS pixels. When the grid of 8 by 8 probes decides, each hit
  // stands for one cell: in a part of 80 by 80 a cell is 10 by 10, so 30 hits count as 3000.
  replaceAll(script, "@AREA@", number(seenArea));
  // Compared with the product of the opacities of the element and all its ancestors, opacity()
  // filters included: 0.5 inside 0.5 counts as 0.25. A product equal to the limit still passes.
  replaceAll(script, "@OPACITY@", number(seenOpacity));
  // The sight script takes this as the tile size of a background whose size is auto. It must be
  // the box written by suffix for unsized placeholders, or the script would compute the tile's
  // place and extent wrongly.
  replaceAll(script, "@BOX@", std::to_string(defaultBox));
  return script;
}

// Decides whether an address can be pasted unescaped into the reveal script, where it becomes a
// double-quoted string literal and, for styles, also the inside of url("..."). Nothing is escaped
// later, so the characters that would end or alter either of these are refused here. An empty
// address is refused as well.
bool writableAddress(std::string_view address) {
  return !address.empty() && std::all_of(address.begin(), address.end(), [](char c) {
    // The range admits printable ASCII without the space. Bytes of a multi-byte UTF-8 character
    // fail it whether char is signed or not: as negative values they miss the lower bound, as
    // values from 0x80 up the upper one. An address with such characters has to arrive
    // percent-encoded.
    return c > 0x20 && c < 0x7F && c != '"' && c != '\'' && c != '\\' && c != '(' && c != ')';
  });
}

} // namespace

// Writes the address that stands in for picture id while it is held. The id should not be
// negative: it would be written out, but heldID and both scripts' callers work with ids from 0 up.
// For a placeholder that goes into a style, leave the sizes out, since revealing matches styles
// against the default box only.
std::string placeholder(int64_t id, std::optional<int64_t> width, std::optional<int64_t> height) {
  // Both sizes must be usable or neither is taken. With a width of 600 and no height the result is
  // the default square, not 600 by the default height, which would give the box a ratio nobody
  // declared.
  bool sized = declared(width) && declared(height);
  return std::string(prefix) + std::to_string(id) +
         suffix(sized ? *width : defaultBox, sized ? *height : defaultBox);
}

// Reads the id back out of an address written by placeholder, or gives nothing for any other text.
// Only the prefix, the number and the %27 behind it are checked, so placeholders of the same
// picture in different sizes yield the same id.
std::optional<int64_t> heldID(std::string_view reference) {
  if (!reference.starts_with(prefix)) {
    return std::nullopt;
  }
  // The prefix has just been matched, so this offset lies within the reference; the rest may be
  // empty, which the number parser below reports as an error.
  std::string_view rest = reference.substr(prefix.size());
  int64_t id = 0;
  // from_chars takes a pointer range and needs no terminating zero, which a string_view does not
  // promise. It skips no white space and stops at the first character that is not part of the
  // number, so for "42%27..." end points at the percent sign.
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
  // Missing digits and a number too large for int64_t both come back as an error. A minus sign is
  // accepted by from_chars, hence the separate test for negative ids. The mark must follow the
  // digits directly: "42%27" gives 42, while "42" and "42x%27" give nothing.
  if (error != std::errc() || end == rest.data() || id < 0 ||
      !std::string_view(end, static_cast<std::size_t>(rest.data() + rest.size() - end))
           .starts_with("%27")) {
    return std::nullopt;
  }
  return id;
}

// Evaluated in the page, the script returns the ids seen, unseen, folded away in a closed details
// element, already shown and waiting, then the number of downloads to expect. The first three
// lists do not overlap, and a picture seen in one place counts as seen even if another copy is
// hidden. Waiting ids remain in the seen list too, so the ones to reveal now are seen minus
// waiting. The shown list may repeat an id. Styles and scroll positions touched while measuring
// are put back in a finally block.
const std::string& sightScript() {
  // Filled on the first call and kept for the life of the program, so the returned reference stays
  // valid. This works because the script depends on constants alone; the language makes the first
  // initialization happen once even with several threads.
  static const std::string script = filled(sightSource);
  return script;
}

// Builds a script that reveals the given pictures in one run. Pairs with a negative id or an
// unwritable address are left out without notice, so the count the script returns can be lower
// than expected. If an id occurs twice, the later address wins, as in any JavaScript object
// literal. With no usable pair the object is empty and the script changes nothing and returns 0.
std::string revealScript(const std::vector<std::pair<int64_t, std::string>>& references) {
  std::string refs;
  for (const auto& [id, address] : references) {
    if (id < 0 || !writableAddress(address)) {
      continue;
    }
    // The comma depends on what has been written, not on the position in the list, so a skipped
    // first pair leaves no stray comma at the front.
    if (!refs.empty()) {
      refs += ',';
    }
    // Ids 3 and 5 give "3":"...","5":"..." between the braces of the template. The address goes in
    // as it is, which is valid only because writableAddress has ruled out quotes and backslashes.
    refs += '"' + std::to_string(id) + "\":\"" + address + '"';
  }
  // The constants go in before the addresses. In the other order, an address that happened to
  // contain text such as @PREFIX@ would have it replaced and would point elsewhere.
  std::string script = filled(revealSource);
  replaceAll(script, "@REFS@", refs);
  return script;
}

} // namespace zarodido::HeldPictures
