/* The pages' table of contents: pkgdown.js calls Toc.init() with the nav
 * to fill and the headings to list. Builds a list of links to every heading,
 * the lower levels nested in the level above, as Bootstrap's scrollspy and
 * pkgdown's stylesheet expect:
 *   <ul class="nav nav-pills flex-column">
 *     <li class="nav-item"><a class="nav-link" href="#id">Heading</a>
 *       <ul class="nav nav-pills flex-column"> ... </ul></li> ... </ul>
 */
(function (global) {
  "use strict";

  function newList() {
    var ul = document.createElement("ul");
    ul.className = "nav nav-pills flex-column";
    return ul;
  }

  function headingText(heading) {
    var copy = heading.cloneNode(true);
    // pkgdown puts an anchor link in each heading; it has no text of its own.
    copy.querySelectorAll(".anchor").forEach(function (a) { a.remove(); });
    return (heading.getAttribute("data-toc-text") || copy.textContent).trim();
  }

  function init(options) {
    var nav = options.$nav && options.$nav[0];
    if (!nav) return;
    var headings = options.$scope ? options.$scope.toArray() : [];
    headings = headings.filter(function (h) {
      return h.id && !h.hasAttribute("data-toc-skip") && headingText(h) !== "";
    });
    if (!headings.length) return;

    var top = newList();
    // The headings open above this one, innermost last; a heading nests
    // in the nearest one of a higher level (a smaller number).
    var stack = [{ level: 0, list: top, item: null }];
    headings.forEach(function (h) {
      var level = Number(h.tagName.substring(1));
      while (stack.length > 1 && stack[stack.length - 1].level >= level) stack.pop();
      var parent = stack[stack.length - 1];
      var list = parent.list;
      if (parent.level !== 0 && parent.item) {
        list = parent.item.querySelector(":scope > ul") || newList();
        parent.item.appendChild(list);
      }
      var li = document.createElement("li");
      li.className = "nav-item";
      var a = document.createElement("a");
      a.className = "nav-link";
      a.href = "#" + h.id;
      a.textContent = headingText(h);
      li.appendChild(a);
      list.appendChild(li);
      stack.push({ level: level, list: list, item: li });
    });
    nav.appendChild(top);
  }

  global.Toc = { init: init };
})(window);
