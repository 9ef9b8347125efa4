# The life-expectancy calculator started by velkora::lifeTableApp(). Every
# number comes from velkora's lifeTable() and lifeExpectancy(); the
# reading, checks, suppression rules, CSV and chart are the package's
# internal helpers (R/lifeTableApp.R), tested there.
library(shiny)
helpers <- asNamespace("velkora")
if (!exists("startData", inherits = FALSE)) startData <- NULL
`%||%` <- function(a, b) if (is.null(a)) b else a

levelChoices <- c("90%" = "0.9", "95%" = "0.95", "99%" = "0.99", "99.8%" = "0.998")
axChoices <- c("0.1 in the first year, half the width elsewhere" = "calculator",
               "midpoint: half the width everywhere" = "midpoint",
               "constant mortality within each band" = "constant",
               "Human Mortality Database (by sex)" = "hmd",
               "Coale-Demeny West (by sex)" = "cd",
               "United Nations (by sex)" = "un")
ruleChoices <- c("total population under 5000" = "population",
                 "no deaths in the open band" = "openDeaths",
                 "95% interval wider than 20 years" = "width")

ui <- fluidPage(
  title = "velkora: life expectancy by area",
  # No favicon request, and a little room for the page's own styles.
  tags$head(tags$link(rel = "icon", href = "data:,"),
            tags$style(HTML("
      #results td.num, #results th.num { text-align: right; font-variant-numeric: tabular-nums; }
      #results td.note { color: #8a4b08; }
      #areaTable table { font-size: 12px; }
      .well { padding: 12px; }
      #results { font-size: 13px; }
      #results th[data-col] { cursor: pointer; }
      #results td.note { min-width: 11em; }
      .results-wrap { overflow-x: auto; }
      #results th.sorted-up::after { content: ' \\25B2'; font-size: 9px; }
      #results th.sorted-down::after { content: ' \\25BC'; font-size: 9px; }
      h1 { font-size: 24px; margin-top: 12px; }")),
            # A click on a column's head orders the areas by it; a second
            # click turns the order round.
            tags$script(HTML("
      $(document).on('click', '#results th[data-col]', function() {
        var col = $(this).attr('data-col'), by = $('#sortBy')[0].selectize;
        if (by.getValue() === col) $('#decreasing').click(); else by.setValue(col);
      });"))),
  h1("Life expectancy by area"),
  p("Deaths and populations by area and age band in; life expectancy with",
    "its confidence intervals out, computed by velkora's", code("lifeTable()"), "."),
  sidebarLayout(
    sidebarPanel(
      width = 3,
      fileInput("file", "CSV file: area, age, deaths, population",
                accept = c(".csv", "text/csv")),
      uiOutput("columns"),
      radioButtons("ax", "Years lived in the band by those who die (ax)", axChoices),
      conditionalPanel("['hmd', 'cd', 'un'].indexOf(input.ax) >= 0",
                       selectInput("sex", "Sex, for the ax rule",
                                   c("from the column 'sex'" = "", "male", "female"))),
      uiOutput("openAgeMenu"),
      checkboxGroupInput("levels", "Confidence levels", levelChoices,
                         selected = c("0.95", "0.998"), inline = TRUE),
      radioButtons("ci", "Intervals",
                   c("Chiang (Silcocks' term for the open band)" = "chiang",
                     "simulated Poisson deaths" = "poisson")),
      conditionalPanel("input.ci == 'poisson'",
                       numericInput("draws", "Draws", 1000, min = 2, step = 100),
                       numericInput("seed", "Seed", 1, step = 1)),
      checkboxGroupInput("rules", "Suppress an area with", ruleChoices,
                         selected = unname(ruleChoices))
    ),
    mainPanel(
      width = 9,
      uiOutput("message"),
      tabsetPanel(
        id = "tabs",
        tabPanel(
          "Areas", value = "areas",
          fluidRow(
            column(3, selectInput("sortBy", "Order by", c("area", "e0"), selected = "e0")),
            column(2, checkboxInput("decreasing", "highest first", TRUE),
                   style = "padding-top: 25px;"),
            column(3, uiOutput("atMenu")),
            column(4, style = "padding-top: 25px;",
                   downloadButton("downloadCsv", "Results (CSV)"),
                   downloadButton("downloadChart", "Chart (PNG)"))),
          div(class = "results-wrap", uiOutput("resultsTable")),
          plotOutput("chart", height = "auto")
        ),
        tabPanel(
          "One area", value = "area",
          fluidRow(
            column(4, uiOutput("areaMenu")),
            column(8, style = "padding-top: 25px;",
                   downloadButton("downloadArea", "Life table (CSV)"),
                   downloadButton("downloadAreaPlot", "Plots (PNG)"))),
          plotOutput("areaPlot", height = "560px"),
          div(id = "areaTable", tableOutput("areaTable"))
        )
      )
    )
  )
)

# A condition or a value: messages for the page are never R's error dump.
attempt <- function(expr) {
  tryCatch(expr, velkoraAppMessage = function(e) e,
           error = function(e) structure(class = c("velkoraAppMessage", "error", "condition"),
                                         list(message = conditionMessage(e), call = NULL)))
}
failed <- function(x) inherits(x, "condition")

server <- function(input, output, session) {
  source <- reactiveVal(if (!is.null(startData)) list(data = startData, file = FALSE))

  observeEvent(input$file, {
    path <- input$file$datapath
    data <- attempt(tryCatch(
      helpers$appReadCsv(path, input$file$name),
      velkoraAppMessage = function(e) stop(e),
      error = function(e) helpers$appMessage(
        "The file could not be read as a CSV file (names in the first line, ",
        "values separated by commas, semicolons or tabs): ", conditionMessage(e), "."),
      warning = function(w) helpers$appMessage(
        "The file could not be read as a CSV file: ", conditionMessage(w), ".")))
    source(list(data = data, file = TRUE, name = input$file$name))
  })

  output$columns <- renderUI({
    s <- source()
    if (is.null(s) || failed(s$data)) return(p(em("Upload a CSV file to start.")))
    cols <- names(s$data)
    guess <- helpers$appGuessColumns(cols)
    menu <- c("choose a column" = "", cols)
    tagList(
      selectInput("area", "Area columns", cols, selected = guess$area, multiple = TRUE),
      selectInput("age", "Age band (start)", menu, selected = if (is.null(guess$age)) "" else guess$age),
      selectInput("deaths", "Deaths", menu, selected = if (is.null(guess$deaths)) "" else guess$deaths),
      selectInput("population", "Population or exposure", menu,
                  selected = if (is.null(guess$population)) "" else guess$population))
  })

  counts <- reactive({
    s <- source()
    req(s)
    if (failed(s$data)) return(s$data)
    req(!is.null(input$age))
    attempt(helpers$appCounts(s$data, as.character(input$area), input$age,
                              input$deaths, input$population, file = isTRUE(s$file)))
  })

  ages <- reactive({
    cs <- counts()
    if (failed(cs)) return(numeric(0))
    sort(unique(cs$age))
  })

  output$openAgeMenu <- renderUI({
    a <- ages()
    a <- a[a > 0]
    selectInput("openAge", "Open age band",
                c("the data's last band" = "",
                  if (length(a)) setNames(format(a, trim = TRUE),
                                          paste0(format(a, trim = TRUE), "+"))))
  })
  output$atMenu <- renderUI({
    a <- ages()
    open <- if (nzchar(input$openAge %||% "")) as.double(input$openAge) else Inf
    a <- a[a > 0 & a <= open]
    selectInput("at", "Also e at age", c("none" = "", format(a, trim = TRUE)),
                selected = if (65 %in% a) "65" else "")
  })

  result <- reactive({
    cs <- counts()
    if (failed(cs)) return(cs)
    req(!is.null(input$openAge), !is.null(input$at))
    at <- if (nzchar(input$at)) as.double(input$at)
    if (!is.null(at) && nzchar(input$openAge) && at > as.double(input$openAge)) at <- NULL
    attempt(helpers$appResults(
      cs, as.character(input$area), ax = input$ax,
      sex = if (nzchar(input$sex)) input$sex,
      openAge = if (nzchar(input$openAge)) as.double(input$openAge),
      levels = as.double(input$levels), ci = input$ci, at = at,
      draws = input$draws, seed = input$seed, rules = as.character(input$rules))) 
  })

  observe({
    r <- result()
    if (failed(r)) return()
    num <- setdiff(names(r$results), c(r$area, "suppressed"))
    updateSelectInput(session, "sortBy", choices = c("area", num),
                      selected = if (isolate(input$sortBy) %in% num) isolate(input$sortBy) else "e0")
  })

  sorted <- reactive({
    r <- result()
    if (failed(r)) return(r)
    r$results <- helpers$appSort(r$results, input$sortBy, isTRUE(input$decreasing), r$area)
    r
  })

  output$message <- renderUI({
    s <- source()
    problem <- if (!is.null(s) && failed(s$data)) s$data else {
      cs <- if (!is.null(s)) counts()
      if (failed(cs)) cs else if (!is.null(s) && !is.null(input$age)) {
        r <- result()
        if (failed(r)) r
      }
    }
    if (!is.null(problem))
      return(div(class = "alert alert-danger", role = "alert",
                 conditionMessage(problem)))
    # What lifeTable() warned of, such as age bands of uneven widths.
    r <- if (!is.null(s) && !is.null(input$age)) result()
    if (!is.null(r) && length(r$warnings))
      div(class = "alert alert-warning", role = "alert",
          lapply(r$warnings, tags$p))
  })

  output$resultsTable <- renderUI({
    r <- sorted()
    if (failed(r)) return(NULL)
    HTML(helpers$appResultsHtml(r, input$sortBy, isTRUE(input$decreasing)))
  })

  chartHeight <- reactive({
    r <- result()
    if (failed(r)) 200 else helpers$appChartHeight(nrow(r$results))
  })
  drawChart <- function() {
    r <- sorted()
    req(!failed(r))
    helpers$appChart(r$results, r$levels, r$area)
  }
  output$chart <- renderPlot(drawChart(), height = function() chartHeight(), res = 96)

  output$downloadCsv <- downloadHandler(
    filename = "life-expectancy.csv",
    content = function(file) {
      r <- sorted()
      writeLines(if (failed(r)) character(0) else helpers$appCsv(r$results), file)
    })
  output$downloadChart <- downloadHandler(
    filename = "life-expectancy.png",
    content = function(file) {
      grDevices::png(file, width = 1000, height = chartHeight() * 1.25, res = 120)
      on.exit(grDevices::dev.off())
      drawChart()
    })

  output$areaMenu <- renderUI({
    r <- result()
    choices <- if (failed(r)) character(0) else r$shownAreas
    selectInput("area_shown", "Area", choices)
  })
  areaTable <- reactive({
    r <- result()
    req(!failed(r), !is.null(r$table), nzchar(input$area_shown %||% ""))
    lt <- r$table
    label <- helpers$appAreaLabels(lapply(r$area, function(col) lt[[col]]))
    lt[label == input$area_shown, ]
  })
  drawArea <- function() {
    lt <- areaTable()
    r <- result()
    plot(lt, main = paste0(input$area_shown, " (", helpers$appPercent(r$levels[1L]),
                           "% interval)"))
  }
  output$areaPlot <- renderPlot(drawArea(), res = 96)
  output$areaTable <- renderTable(helpers$appLifeTableShown(areaTable()),
                                  align = "r", striped = TRUE, spacing = "xs")
  output$downloadArea <- downloadHandler(
    filename = function() paste0("life-table-", gsub("[^A-Za-z0-9]+", "-", input$area_shown), ".csv"),
    content = function(file) writeLines(helpers$appCsv(as.data.frame(areaTable())), file))
  output$downloadAreaPlot <- downloadHandler(
    filename = function() paste0("life-table-", gsub("[^A-Za-z0-9]+", "-", input$area_shown), ".png"),
    content = function(file) {
      grDevices::png(file, width = 1200, height = 900, res = 120)
      on.exit(grDevices::dev.off())
      drawArea()
    })
}

shinyApp(ui, server)
