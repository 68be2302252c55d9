(function () {
  var images = Array.prototype.slice.call(document.querySelectorAll('img.level'));
  var levels = images.map(function (img) { return Number(img.dataset.level); });
  var view = document.querySelector('main.view');
  /* Whether level's image, at its own pixels, fits the window below the header. */
  function room() { return window.innerHeight - view.getBoundingClientRect().top - 24; }
  function fits(img) {
    return Number(img.getAttribute('width')) <= window.innerWidth - 24 &&
        Number(img.getAttribute('height')) <= room();
  }
  function show(level) {
    if (levels.indexOf(level) < 0) return;
    var shown = null;
    images.forEach(function (img) {
      img.hidden = Number(img.dataset.level) !== level;
      if (!img.hidden) shown = img;
    });
    document.querySelectorAll('button[data-level]').forEach(function (b) {
      b.setAttribute('aria-pressed', String(Number(b.dataset.level) === level));
    });
    document.body.dataset.level = level;
    /* Only the smallest level is fitted to the window, and only when even
       it is too large; every other is shown at its own pixels. */
    var fit = level === levels[levels.length - 1] && !fits(shown);
    document.body.dataset.fit = String(fit);
    images.forEach(function (img) { img.style.width = img.style.height = ''; });
    if (fit) {
      /* Scaled as its width and height attributes give its shape. */
      var w = Number(shown.getAttribute('width')), h = Number(shown.getAttribute('height'));
      var scale = Math.min((window.innerWidth - 24) / w, room() / h);
      shown.style.width = Math.floor(w * scale) + 'px';
      shown.style.height = Math.floor(h * scale) + 'px';
    }
  }
  function step(by) {
    var at = levels.indexOf(Number(document.body.dataset.level)) + by;
    if (at >= 0 && at < levels.length) show(levels[at]);
  }
  function follow(id) {
    var link = document.getElementById(id);
    if (link && link.href) window.location.href = link.href;
  }
  document.querySelectorAll('button[data-level]').forEach(function (b) {
    b.addEventListener('click', function () { show(Number(b.dataset.level)); });
  });
  document.getElementById('previous').addEventListener('click', function () { step(-1); });
  document.getElementById('next').addEventListener('click', function () { step(1); });
  document.addEventListener('keydown', function (e) {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    if (e.key >= '1' && e.key <= '4') show(Number(e.key));
    else if (e.key === 'ArrowLeft' || e.key === '+') step(-1);
    else if (e.key === 'ArrowRight' || e.key === '-') step(1);
    else if (e.key === 'PageUp') follow('previous-picture');
    else if (e.key === 'PageDown') follow('next-picture');
    else return;
    e.preventDefault();
  });
  /* The largest level (the lowest number) that fits the window; the
     smallest when none does. */
  var first = levels[levels.length - 1];
  for (var i = levels.length - 1; i >= 0; --i) {
    if (fits(images[i])) first = levels[i];
  }
  show(first);
})();
